#include <gtest/gtest.h>

#include <algorithm>

#include "records/dir_entry_order.h"

namespace ql {
namespace {

struct Item {
    std::string name;
    bool dir = false;
};

// Names in listing order after sorting the given enumeration order, by both sorts the
// listings may use; they must agree.
std::vector<std::string> sorted_names(const std::vector<Item>& items) {
    std::vector<FileEntry> entries;
    for (const auto& i : items) entries.push_back(FileEntry{i.name, "/x/" + i.name, i.dir, 0, 0});
    auto by_comparator = entries;
    std::stable_sort(by_comparator.begin(), by_comparator.end(), compare_dir_entries);
    sort_dir_entries(entries);
    std::vector<std::string> names, names_by_comparator;
    for (const auto& e : entries) names.push_back(e.name);
    for (const auto& e : by_comparator) names_by_comparator.push_back(e.name);
    EXPECT_EQ(names, names_by_comparator);
    return names;
}

TEST(DirOrder, FoldersFirstThenLowerCasedNamesByCodePoint) {
    struct Case {
        const char* what;
        std::vector<Item> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {"folders first; the underscore sorts before letters once lower-cased",
         {{"Z.txt"}, {"b", true}, {"a.txt"}, {"A", true}, {"_x"}},
         {"A", "b", "_x", "a.txt", "Z.txt"}},
        {"a prefix sorts first", {{"a.txt"}, {"a"}}, {"a", "a.txt"}},
        {"a space is below a dot", {{"a.b"}, {"a b"}}, {"a b", "a.b"}},
        {"the lower-cased accent is above every ASCII letter", {{"Éclair"}, {"eclair"}, {"zebra"}},
         {"eclair", "zebra", "Éclair"}},
        {"names that differ only in case keep their enumeration order", {{"b"}, {"B"}, {"a"}, {"A"}},
         {"a", "A", "b", "B"}},
        {"a final capital sigma lowers to final sigma, which sorts below ordinary sigma",
         {{"οδοσ"}, {"ΟΔΟΣ"}}, {"ΟΔΟΣ", "οδοσ"}},
        {"a capital sigma inside a word is an ordinary sigma and equals the small one",
         {{"ΟΣΑ"}, {"οσα"}, {"οσ"}}, {"οσ", "ΟΣΑ", "οσα"}},
        {"a link to a folder is no folder", {{"zz"}, {"link", false}, {"dir", true}}, {"dir", "link", "zz"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sorted_names(c.in), c.out) << c.what;
}

TEST(DirOrder, FullLowerCaseMapping) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"ÉCLAIR", "éclair"},
        {"ΟΔΟΣ", "οδος"},             // final sigma at the end of the word
        {"ΣΑΣ ΣΑΣ", "σας σας"},         // at each word's end, ordinary at its start
        {"ΟΔΟΣ.TXT", "οδοσ.txt"},       // the dot is case-ignorable: a letter follows
        {"Σ", "σ"},                     // a lone sigma follows no cased letter
        {"ΑΣ'Β", "ασ'β"},               // the apostrophe is case-ignorable: a letter follows
        {"İ", "i\xCC\x87"},             // expands to two code points
        {"ẞ", "ß"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

} // namespace
} // namespace ql
