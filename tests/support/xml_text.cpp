/*
 * Reads XML by plain text search, without building a tree. elements() cuts out tags and contents
 * still escaped, so a content can be searched again for inner elements; attribute() then picks a
 * value from a tag. Callers unescape content themselves, and only at the end, because unescaped
 * text could look like markup.
 */
#include "support/xml_text.h"

namespace ostprof::testing {

namespace {

// The tag starting at `pos` ("<name ...>" or "<name .../>"), or empty.
std::string tag_at(const std::string& xml, size_t pos) {
    const size_t close = xml.find('>', pos);
    return close == std::string::npos ? std::string() : xml.substr(pos, close + 1 - pos);
}

}  // namespace

std::string unescape_xml(const std::string& text) {
    static const std::pair<std::string, std::string> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    std::string out;
    out.reserve(text.size());
    // One pass that never looks at its own output again: &amp;lt; becomes &lt; and not a less-than
    // sign. Other references are copied unchanged.
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, ch] : kEntities) {
                if (text.compare(i, entity.size(), entity) == 0) {
                    out += ch;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
    // The leading space keeps a search for id from matching the end of r:id.
    const std::string key = " " + name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos) return std::nullopt;
    const size_t begin = at + key.size();
    const size_t end = tag.find('"', begin);
    // Cut first, then unescape: a quote inside the value is written as &quot; and so cannot end it
    // early.
    return unescape_xml(tag.substr(begin, end - begin));
}

std::vector<std::pair<std::string, std::string>> elements(const std::string& xml, const std::string& name) {
    std::vector<std::pair<std::string, std::string>> found;
    const std::string open = "<" + name;
    const std::string close = "</" + name + ">";
    for (size_t pos = xml.find(open); pos != std::string::npos; pos = xml.find(open, pos + 1)) {
        const char next = pos + open.size() < xml.size() ? xml[pos + open.size()] : '\0';
        // A search for c also hits cols and col, which this check drops.
        if (next != ' ' && next != '>' && next != '/') continue;  // a longer name
        const std::string tag = tag_at(xml, pos);
        if (tag.empty()) break;
        if (tag.size() >= 2 && tag[tag.size() - 2] == '/') {
            found.emplace_back(tag, "");
            continue;
        }
        const size_t content = pos + tag.size();
        const size_t end = xml.find(close, content);
        // An element that is never closed ends the search; those found before it are kept.
        if (end == std::string::npos) break;
        found.emplace_back(tag, xml.substr(content, end - content));
        // Goes on after the content, so a same-named element inside it is not reported separately.
        pos = end;
    }
    return found;
}

}  // namespace ostprof::testing
