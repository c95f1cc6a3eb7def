#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The elements of an XML document down to a given depth, in document order, with their
// attributes and their first text. Deeper elements are checked for well-formedness but not
// kept. Elements sit in one flat list, so neither building nor freeing recurses however deep
// the document nests, and text grows in amortised linear time however it is split up.
class XmlTree
{
  public:
    struct Element
    {
        std::string name; // UTF-8, as written
        std::vector<std::pair<std::string, std::string>> attributes;
        // The first text or CDATA child: a run of text between two pieces of markup, taken
        // whole; a run of white space only does not count, an empty CDATA section does.
        std::string text;
        bool hasText = false;
        std::vector<size_t> children; // indexes into the tree
    };

    // Parses UTF-8 (whatever the document declares). False when the bytes are not a
    // well-formed document; the tree is then empty.
    bool Parse(const char* data, size_t length, size_t keptDepth);

    bool Empty() const { return elements_.empty(); }
    const Element& Root() const { return elements_.front(); }
    const Element& At(size_t index) const { return elements_[index]; }

  private:
    std::vector<Element> elements_;
};
