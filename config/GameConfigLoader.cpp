/*
 * Fills a GameConfig from the configuration document. Load gets the bytes from a local file or the
 * URL and passes them to Parse, which sends each child of the root to the reader for its section.
 * Every attribute goes through Text, which may trim it and substitute language strings using the
 * index Parse stores. LoadThrowInterval uses the seeds read by Parse, so it must run after it. The
 * readers append to the config's vectors, so parsing twice duplicates the files, actions, seeds
 * and controls.
 */
#include "config/GameConfigLoader.h"

#include "config/DocumentRules.h"
#include "config/GameConfig.h"
#include "config/MultiLang.h"
#include "download/TransferFailure.h"
#include "seed/ReadThrowInterval.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The seed type whose URL answers with the report interval; FindSeed matches it without regard to
// case.
const char* const kThrowIntervalType = "getthrowinterval";

} // namespace

GameConfigLoader::GameConfigLoader(const wxString& url, GameConfig& config, const MultiLang& lang)
    : url_(url), config_(config), lang_(lang)
{
}

void GameConfigLoader::Load(int32_t languageIndex)
{
    const char* const kGetFailure = "Fail to get game configuration information.";
    std::vector<char> bytes;
    // The same text is tried first as a local path, and fetched only when no file exists there.
    if (!DocumentRules::ReadLocalFile(url_, bytes)) {
        try {
            DocumentRules::FetchWithRetries(url_, bytes);
        } catch (const TransferFailure& failure) {
            throw TransferFailure(kGetFailure, failure);
        } catch (const std::runtime_error&) {
            bytes.clear();
        }
    }
    // An empty local file, a failed fetch and an empty body all end here with the same message.
    if (bytes.empty())
        throw std::runtime_error(kGetFailure);
    Parse(bytes, languageIndex);
}

void GameConfigLoader::Parse(const std::vector<char>& bytes, int32_t languageIndex)
{
    // Stored before any reader runs, because Text reads it for every substituted attribute.
    languageIndex_ = languageIndex;
    XmlTree tree;
    if (!DocumentRules::ParseXml(bytes, tree))
        throw std::runtime_error("Fail to load game configuration information.");
    // Children with other names are ignored. A repeated section appends again for files, actions
    // and seeds, and overwrites the earlier patch version and window and installer attributes.
    for (size_t index : tree.Root().children) {
        const XmlTree::Element& child = tree.At(index);
        if (DocumentRules::IsNamed(child, "patch"))
            config_.patch.version = Text(child, "version", false, false);
        else if (DocumentRules::IsNamed(child, "files"))
            ReadFiles(tree, child);
        else if (DocumentRules::IsNamed(child, "actions"))
            ReadActions(tree, child);
        else if (DocumentRules::IsNamed(child, "seeds"))
            ReadSeeds(tree, child);
        else if (DocumentRules::IsNamed(child, "window"))
            ReadWindow(tree, child);
        else if (DocumentRules::IsNamed(child, "installer"))
            ReadInstaller(tree, child);
    }
}

void GameConfigLoader::LoadThrowInterval()
{
    // Reset first, so a missing seed, a failed fetch or an empty reply leaves the defaults: result
    // true, code 1, 20 seconds.
    config_.throwInterval = ThrowInterval();
    const SeedEntry* seed = config_.FindSeed(kThrowIntervalType);
    if (!seed)
        return;
    std::vector<char> bytes;
    try {
        DocumentRules::FetchWithRetries(seed->url, bytes);
    } catch (const std::runtime_error&) {
        return;
    }
    // The reply is cut at the first NUL, matching how ParseXml reads documents.
    const std::string reply(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\0'));
    if (reply.empty())
        return;
    ReadThrowInterval(reply, config_.throwInterval);
}

wxString GameConfigLoader::Text(const XmlTree::Element& element, const char* name, bool trim,
                                bool substitute) const
{
    // A missing attribute becomes empty text, which then stays empty through trimming and
    // substitution; trimming happens before substitution.
    wxString value = DocumentRules::Attribute(element, name);
    if (trim)
        value = DocumentRules::Trimmed(value);
    if (substitute)
        value = lang_.Substitute(value, languageIndex_);
    return value;
}

void GameConfigLoader::ReadFiles(const XmlTree& tree, const XmlTree::Element& files)
{
    for (size_t index : files.children) {
        const XmlTree::Element& node = tree.At(index);
        if (!DocumentRules::IsNamed(node, "file"))
            continue;
        FileEntry entry;
        entry.group = Text(node, "group", false, false);
        entry.url = Text(node, "url", false, false);
        entry.hash = Text(node, "hash", false, false);
        entry.id = Text(node, "id", false, false);
        entry.destDir = Text(node, "destDir", false, false);
        entry.useTimestamp = Text(node, "useTimestamp", false, false);
        // Lower-cased so it matches the lower-case hex the FileEntry field promises, whatever case
        // the document used.
        entry.sha256 = Text(node, "sha256", false, false).Lower();
        config_.files.push_back(std::move(entry));
    }
}

void GameConfigLoader::ReadActions(const XmlTree& tree, const XmlTree::Element& actions)
{
    for (size_t index : actions.children) {
        const XmlTree::Element& node = tree.At(index);
        if (!DocumentRules::IsNamed(node, "action"))
            continue;
        ActionEntry entry;
        entry.type = Text(node, "type", false, false);
        entry.target = Text(node, "target", false, false);
        config_.actions.push_back(std::move(entry));
    }
}

void GameConfigLoader::ReadSeeds(const XmlTree& tree, const XmlTree::Element& seeds)
{
    for (size_t index : seeds.children) {
        const XmlTree::Element& node = tree.At(index);
        if (!DocumentRules::IsNamed(node, "seed"))
            continue;
        SeedEntry entry;
        entry.type = Text(node, "type", false, false);
        entry.url = Text(node, "url", false, false);
        config_.seeds.push_back(std::move(entry));
    }
}

void GameConfigLoader::ReadWindow(const XmlTree& tree, const XmlTree::Element& element)
{
    Window& window = *config_.window;
    window.id = Text(element, "id", false, false);
    window.title = Text(element, "title", false, true);
    wxFont font;
    // The window's font and colour fall back to the language defaults, unlike a control's, which
    // stay as constructed when parsing fails.
    window.font =
        DocumentRules::FontFromText(Text(element, "font", false, true), font) ? font : lang_.GetDefaultFont();
    wxColour colour;
    window.colour = DocumentRules::ColourFromText(Text(element, "color", false, true), colour)
                        ? colour
                        : lang_.GetDefaultColour();

    for (size_t index : element.children) {
        const XmlTree::Element& node = tree.At(index);
        if (!DocumentRules::IsNamed(node, "ctrl"))
            continue;
        WindowCtrl ctrl;
        // Control attributes are trimmed, the window's are not.
        ctrl.id = Text(node, "id", true, false);
        DocumentRules::FontFromText(Text(node, "font", true, true), ctrl.font);
        // On a bad or missing colour the control keeps its default black.
        DocumentRules::ColourFromText(Text(node, "color", true, true), ctrl.colour);
        // Each control's image is fetched over the network while the document is parsed, with up
        // to three attempts per control; a failure leaves the image empty.
        DocumentRules::ImageFromUrl(Text(node, "img", true, true), ctrl.image);
        ctrl.href = Text(node, "href", true, true);
        // Element text is taken as is: neither trimmed nor substituted.
        ctrl.text = DocumentRules::ElementText(node);
        window.ctrls.push_back(std::move(ctrl));
    }
}

void GameConfigLoader::ReadInstaller(const XmlTree& tree, const XmlTree::Element& element)
{
    Installer& installer = *config_.installer;
    installer.id = Text(element, "id", false, false);
    installer.name = Text(element, "name", false, true);
    for (size_t index : element.children) {
        const XmlTree::Element& node = tree.At(index);
        if (!DocumentRules::IsNamed(node, "ctrl"))
            continue;
        InstallerCtrl ctrl;
        ctrl.id = Text(node, "id", true, false);
        // Installer control text is likewise neither trimmed nor substituted.
        ctrl.text = DocumentRules::ElementText(node);
        installer.ctrls.push_back(std::move(ctrl));
    }
}
