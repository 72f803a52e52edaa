/* Records and calls of the symbol library (libvarnel). */
#ifndef LIBCORVO_SYMBOL_H
#define LIBCORVO_SYMBOL_H

#ifdef __cplusplus
extern "C" {
#endif

struct Symbol {
    unsigned long addr;
    char* module;
    char* symbolName;
    char* mangleName;
    char* fileName;
    unsigned int lineNum;
    unsigned long offset;
    unsigned long codeMapEndAddr;
    unsigned long codeMapAddr;
    char* mntPoint;
};

/* One frame of a call stack; the first node is the sampled frame and `next`
 * leads to its caller. Nodes are 64-byte aligned. */
struct Stack {
    struct Symbol* symbol;
    struct Stack* next;
    struct Stack* prev;
} __attribute__((aligned(64)));

struct AsmCode {
    unsigned long addr;
    char* code;
    char* fileName;
    unsigned int lineNum;
};

struct StackAsm {
    char* fileName;
    unsigned long funcStartAddr;
    unsigned long functFileOffset;
    struct StackAsm* next;
    struct AsmCode* asmCode;
};

int SymResolverRecordKernel(void);
int SymResolverRecordModule(int pid);
int SymResolverRecordModuleNoDwarf(int pid);
struct Stack* StackToHash(int pid, unsigned long* stack, int nr);
struct Symbol* SymResolverMapAddr(int pid, unsigned long addr);
void FreeModuleData(int pid);
void SymResolverDestroy(void);

#ifdef __cplusplus
}
#endif

#endif
