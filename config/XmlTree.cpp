/*
 * Builds XmlTree's flat element list with expat: Builder receives the parser's callbacks, tracks
 * depth, and appends each element within keptDepth with its attributes, linking it into its
 * parent's children through a stack of open indexes. Character data is gathered into one run per
 * element until the next piece of markup ends it, and only the first run that counts becomes the
 * element's text. Parse feeds the bytes in chunks and replaces the stored elements only once the
 * whole document parsed and gave at least one element.
 */
#include "config/XmlTree.h"

#include <expat.h>

#include <algorithm>
#include <memory>

namespace {

const char* const kEncoding = "UTF-8";
// XML_Parse takes an int length.
const size_t kChunkBytes = 1 << 20;

struct ParserDeleter
{
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

bool IsWhiteOnly(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Expat's callbacks, building the flat element list.
class Builder
{
  public:
    Builder(std::vector<XmlTree::Element>& elements, size_t keptDepth)
        : elements_(elements), keptDepth_(keptDepth)
    {
    }

    void Install(XML_Parser parser)
    {
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Builder::OnStart, &Builder::OnEnd);
        XML_SetCharacterDataHandler(parser, &Builder::OnText);
        XML_SetCdataSectionHandler(parser, &Builder::OnCdataStart, &Builder::OnCdataEnd);
        XML_SetCommentHandler(parser, &Builder::OnComment);
        XML_SetProcessingInstructionHandler(parser, &Builder::OnInstruction);
    }

  private:
    static Builder& Self(void* data) { return *static_cast<Builder*>(data); }

    // Depth counts from 1 at the root; with keptDepth 2 the root and its children are kept and
    // grandchildren only checked, and with keptDepth 0 nothing is kept, so Parse fails.
    bool Keeping() const { return depth_ > 0 && depth_ <= keptDepth_; }
    // Valid only while Keeping(): at a kept depth the element of that depth is always the top of
    // open_.
    XmlTree::Element& Current() { return elements_[open_.back()]; }

    // Markup ends the text run of the element it appears in.
    void EndRun()
    {
        // A run gathered at a discarded depth is dropped; swap moves the run's buffer into the
        // element without copying it.
        if (runOpen_ && Keeping()) {
            XmlTree::Element& element = Current();
            if (!element.hasText && (runIsCdata_ || !IsWhiteOnly(run_))) {
                element.text.swap(run_);
                element.hasText = true;
            }
        }
        run_.clear();
        runOpen_ = false;
        runIsCdata_ = false;
    }

    static void OnStart(void* data, const XML_Char* name, const XML_Char** attributes)
    {
        Builder& self = Self(data);
        // Text before a child closes the parent's run first, so "<a>x<b/>y</a>" gives a the text
        // "x", not "xy".
        self.EndRun();
        ++self.depth_;
        // Deeper elements still move depth_ so OnEnd stays balanced, but get no entry.
        if (!self.Keeping())
            return;
        const size_t index = self.elements_.size();
        self.elements_.emplace_back();
        XmlTree::Element& element = self.elements_.back();
        element.name = name;
        for (const XML_Char** attribute = attributes; attribute[0] && attribute[1]; attribute += 2)
            element.attributes.emplace_back(attribute[0], attribute[1]);
        if (!self.open_.empty())
            self.elements_[self.open_.back()].children.push_back(index);
        self.open_.push_back(index);
    }

    static void OnEnd(void* data, const XML_Char*)
    {
        Builder& self = Self(data);
        self.EndRun();
        // Popped while depth_ still equals this element's depth, which is why the decrement comes
        // after.
        if (self.Keeping())
            self.open_.pop_back();
        --self.depth_;
    }

    static void OnText(void* data, const XML_Char* text, int length)
    {
        Builder& self = Self(data);
        // Once an element has text, later character data is not buffered at all.
        if (!self.Keeping() || self.Current().hasText)
            return;
        // Expat may deliver one run over several calls; appending keeps it whole.
        self.run_.append(text, static_cast<size_t>(length));
        self.runOpen_ = true;
    }

    static void OnCdataStart(void* data)
    {
        Builder& self = Self(data);
        self.EndRun();
        // Opening the run here lets an empty CDATA section, which brings no text callback, still
        // set hasText with empty text.
        self.runOpen_ = true;
        self.runIsCdata_ = true;
    }

    static void OnCdataEnd(void* data) { Self(data).EndRun(); }
    // Comments and processing instructions end runs too, so "a<!--c-->b" leaves "a" as the text.
    static void OnComment(void* data, const XML_Char*) { Self(data).EndRun(); }
    static void OnInstruction(void* data, const XML_Char*, const XML_Char*) { Self(data).EndRun(); }

    std::vector<XmlTree::Element>& elements_;
    const size_t keptDepth_;
    size_t depth_ = 0;
    std::vector<size_t> open_;
    std::string run_;
    bool runOpen_ = false;
    bool runIsCdata_ = false;
};

} // namespace

bool XmlTree::Parse(const char* data, size_t length, size_t keptDepth)
{
    elements_.clear();
    // The deleter frees the parser on every return path.
    Parser parser(XML_ParserCreate(kEncoding));
    if (!parser)
        return false;
    std::vector<Element> elements;
    Builder builder(elements, keptDepth);
    builder.Install(parser.get());
    size_t offset = 0;
    // A do-while so that empty input still reaches XML_Parse once with isFinal set, which makes
    // expat report the missing root.
    do {
        const size_t chunk = std::min(kChunkBytes, length - offset);
        // Only the chunk reaching the end is final: 2.5 MiB goes in as 1, 1 and 0.5 MiB, the third
        // call final.
        const bool last = offset + chunk == length;
        if (XML_Parse(parser.get(), data + offset, static_cast<int>(chunk), last) != XML_STATUS_OK)
            return false;
        offset += chunk;
    } while (offset < length);
    // With keptDepth at least 1 a well-formed document always yields its root, so this rejects
    // keptDepth 0.
    if (elements.empty())
        return false;
    // Swapped in only on success, so a failed parse leaves the list cleared at the start.
    elements_.swap(elements);
    return true;
}
