#include "manual/bash_completion.h"

#include <cctype>

#include "utils/text.h"

namespace ostprof::manual {

namespace {

// A word in single quotes, as bash reads it back unchanged.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string quoted_words(const std::vector<std::string>& words) {
    std::vector<std::string> parts;
    for (const auto& w : words) parts.push_back(quoted(w));
    return join(parts, " ");
}

// A function name part made of the program's name ("ostprof").
std::string identifier(const std::string& name) {
    std::string out;
    for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

// The case patterns "'collect -o'|'collect --output'" (with `suffix` after
// each option) for every form of an option.
std::string patterns(const std::string& subcommand, const Argument& a, const std::string& suffix) {
    std::vector<std::string> forms;
    for (const auto& option : a.option_strings) forms.push_back(quoted(subcommand + " " + option + suffix));
    return join(forms, "|");
}

// The call that fills COMPREPLY for one value; $4 is the word's text.
std::string completion_call(const std::string& fn, const ValueCompletion& completion) {
    switch (completion.kind) {
        case ValueKind::Words: return fn + "_words \"$4\" " + quoted_words(completion.words);
        case ValueKind::Directory: return fn + "_directories \"$4\"";
        case ValueKind::ResultFile: return fn + "_files \"$4\" '*.json'";
        case ValueKind::ConfigFile: return fn + "_files \"$4\" '*.yaml' '*.yml'";
        case ValueKind::File: return fn + "_files \"$4\"";
        case ValueKind::ProcessId: return fn + "_pids \"$4\"";
        case ValueKind::None: break;
    }
    return ":";
}

// The helpers and the main function; @F@ stands for the function prefix,
// @P@ for the program's name.
constexpr const char* kScript = R"(# Words from a fixed list.
@F@_words() {
    local cur=$1
    shift
    COMPREPLY=($(compgen -W "$*" -- "$cur"))
}

@F@_directories() {
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$1"))
}

# Directories, and files whose names match one of the patterns after the
# word (all files when none is given).
@F@_files() {
    compopt -o filenames 2>/dev/null
    local IFS=$'\n' cur=$1 pattern
    shift
    if (($# == 0)); then
        COMPREPLY=($(compgen -f -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -d -- "$cur"))
    for pattern in "$@"; do
        COMPREPLY+=($(compgen -f -X "!$pattern" -- "$cur"))
    done
}

@F@_pids() {
    local pids=(/proc/[0-9]*)
    COMPREPLY=($(compgen -W "${pids[*]#/proc/}" -- "$1"))
}

# The workload's program: a command, or a path when the word has a slash.
@F@_commands() {
    if [[ $1 == */* ]]; then
        @F@_files "$1"
    else
        COMPREPLY=($(compgen -c -- "$1"))
    fi
}

@F@() {
    # The words up to the cursor, the last one being completed (empty after
    # a blank).
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -a words <<<"$line"
    if ((${#words[@]} == 0)) || [[ $line == *[[:space:]] ]]; then
        words+=("")
    fi
    local last=$((${#words[@]} - 1))
    local cur=${words[last]}
    COMPREPLY=()

    # The subcommand: the first word after the program's own options.
    local i=1 sub=
    while ((i < last)); do
        if [[ ${words[i]} != -* ]]; then
            sub=${words[i]}
            break
        fi
        ((i++))
    done
    if [[ -z $sub ]]; then
        if [[ $cur == -* ]]; then
            @F@_words "$cur" $(@F@_options '')
        else
            @F@_words "$cur" @SUBCOMMANDS@
        fi
        return 0
    fi

    # The words between the subcommand and the cursor: an option still
    # waiting for values, or the start of the workload.
    local option= count=0 left=0 workload=-1 w
    for ((i++; i < last; i++)); do
        w=${words[i]}
        if ((workload >= 0)); then
            break
        elif ((left > 0)); then
            ((left--))
        elif [[ $w == -- ]]; then
            @F@_has_workload "$sub" && workload=$((i + 1))
        elif [[ $w == --*=* ]]; then
            :
        elif [[ $w == -* ]]; then
            option=$w
            count=$(@F@_value_count "$sub" "$w")
            left=$count
        elif @F@_has_workload "$sub"; then
            workload=$i
        fi
    done

    if ((left > 0)); then
        @F@_value "$sub" "$option" $((count - left)) "$cur"
    elif ((workload >= 0)); then
        if ((last == workload)); then
            @F@_commands "$cur"
        else
            @F@_files "$cur"
        fi
    elif [[ $cur == --*=* ]]; then
        local name=${cur%%=*}
        @F@_value "$sub" "$name" 0 "${cur#*=}"
        # Unless "=" separates words for bash, each candidate replaces the
        # whole word, option included.
        if [[ $COMP_WORDBREAKS != *=* ]]; then
            COMPREPLY=("${COMPREPLY[@]/#/$name=}")
        fi
    elif [[ -n $cur && $cur != -* ]] && @F@_has_workload "$sub"; then
        @F@_commands "$cur"
    else
        @F@_words "$cur" $(@F@_options "$sub")
    fi
    return 0
}

complete -F @F@ @P@
)";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

}  // namespace

ValueCompletion value_completion(const Argument& a, size_t index) {
    if (!a.choices.empty()) {
        ValueCompletion c{ValueKind::Words, {}};
        for (int64_t choice : a.choices) c.words.push_back(std::to_string(choice));
        return c;
    }
    if (a.dest == "output") return {ValueKind::Directory, {}};
    if (a.dest == "input") return {ValueKind::ResultFile, {}};
    if (a.dest == "config") return {ValueKind::ConfigFile, {}};
    if (a.dest == "pid") return {ValueKind::ProcessId, {}};
    if (a.dest == "parse" && index == 1) return {ValueKind::Directory, {}};
    if (!a.words.empty() && index == 0) return {ValueKind::Words, a.words};
    return {};
}

std::string bash_completion(const ArgumentParser& top) {
    const std::string program = top.prog();
    const std::string fn = "_" + identifier(program);

    std::vector<std::string> subcommands;
    for (const auto& sub : top.subparsers()) subcommands.push_back(sub.name);

    std::string options = "# The options of the program (empty subcommand) or of a subcommand.\n" + fn +
                          "_options() {\n    case $1 in\n";
    std::string counts = "# How many values option $2 of subcommand $1 takes.\n" + fn +
                         "_value_count() {\n    case \"$1 $2\" in\n";
    std::string values = "# Fills COMPREPLY with value $3 (from 0) of option $2 of subcommand $1; $4 is\n"
                         "# the word typed so far.\n" +
                         fn + "_value() {\n    case \"$1 $2 $3\" in\n";
    std::string workload = "# The subcommands whose words after the options are a program and its\n"
                           "# arguments.\n" +
                           fn + "_has_workload() {\n    case $1 in\n";
    bool any_workload = false;

    auto list_options = [](const ArgumentParser& parser) {
        std::vector<std::string> words;
        for (const auto& a : parser.arguments()) {
            for (const auto& option : a.option_strings) words.push_back(option);
        }
        return quoted_words(words);
    };
    options += "        '') printf '%s\\n' " + list_options(top) + " ;;\n";
    for (const auto& sub : top.subparsers()) {
        const ArgumentParser& parser = *sub.parser;
        options += "        " + quoted(sub.name) + ") printf '%s\\n' " + list_options(parser) + " ;;\n";
        for (const auto& a : parser.arguments()) {
            if (a.is_positional()) {
                if (a.remainder && !any_workload) {
                    workload += "        " + quoted(sub.name);
                    any_workload = true;
                } else if (a.remainder) {
                    workload += "|" + quoted(sub.name);
                }
                continue;
            }
            if (a.nargs == 0) continue;
            counts += "        " + patterns(sub.name, a, "") + ") echo " + std::to_string(a.nargs) + " ;;\n";
            for (int i = 0; i < a.nargs; ++i) {
                const ValueCompletion completion = value_completion(a, static_cast<size_t>(i));
                if (completion.kind == ValueKind::None) continue;
                values += "        " + patterns(sub.name, a, " " + std::to_string(i)) + ") " +
                          completion_call(fn, completion) + " ;;\n";
            }
        }
    }
    options += "    esac\n}\n";
    counts += "        *) echo 0 ;;\n    esac\n}\n";
    values += "    esac\n}\n";
    if (any_workload) workload += ") return 0 ;;\n";
    workload += "    esac\n    return 1\n}\n";

    std::string script = "# bash completion for " + program + "                              -*- shell-script -*-\n"
                         "# Written at build time from the option tables of " + program + "; do not edit.\n\n";
    script += options + "\n" + counts + "\n" + values + "\n" + workload + "\n";
    std::string body = replaced(kScript, "@SUBCOMMANDS@", quoted_words(subcommands));
    body = replaced(body, "@F@", fn);
    body = replaced(body, "@P@", program);
    return script + body;
}

}  // namespace ostprof::manual
