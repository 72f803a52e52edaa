/*
 * Derives a subcommand name from a class name by dropping a trailing "Command" and joining the
 * lowercased words with hyphens.
 */
#include "commands/command.h"

#include <cctype>
#include <vector>

#include "utils/text.h"

namespace ostprof::commands {

std::string camel_to_kebab(const std::string& class_name) {
    std::string name = class_name;
    const std::string suffix = "Command";
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.erase(name.size() - suffix.size());
    }
    std::vector<std::string> words;
    for (size_t i = 0; i < name.size();) {
        // A word starts only at a capital, so characters before the first one are dropped:
        // "myTool" gives "tool".
        if (!std::isupper(static_cast<unsigned char>(name[i]))) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        // "StabilityCheck" yields "stability" from 0 to 9, then "check". Capitals in a row become
        // words of their own, so "HTTP" gives "h-t-t-p".
        while (j < name.size() && (std::islower(static_cast<unsigned char>(name[j])) ||
                                   std::isdigit(static_cast<unsigned char>(name[j])))) {
            ++j;
        }
        std::string word = name.substr(i, j - i);
        for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        words.push_back(word);
        i = j;
    }
    return join(words, "-");
}

}  // namespace ostprof::commands
