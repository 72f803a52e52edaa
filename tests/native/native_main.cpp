// Test entry. When started with "--touch-pages N" the program only touches
// N fresh pages and exits: the workload of the enable-on-exec test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--touch-pages") == 0) {
        long pages = std::atol(argv[2]);
        long page = sysconf(_SC_PAGESIZE);
        char* p = static_cast<char*>(mmap(nullptr, pages * page, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (p == MAP_FAILED) return 2;
        for (long i = 0; i < pages; ++i) p[i * page] = 1;
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
