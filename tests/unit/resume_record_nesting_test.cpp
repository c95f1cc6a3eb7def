// The resume record is read at every start: a damaged or planted record, however deeply it
// nests, must be refused quietly instead of ending the program.
#include "config/ConfigEntries.h"
#include "download/ResumerInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Far deeper than any stack holds frames for an element each.
const size_t kDepth = 1000000;

std::string Nested(size_t depth, const std::string& inner)
{
    std::string text = "<resume>";
    text.reserve(depth * 7 + inner.size() + 32);
    for (size_t i = 0; i < depth; ++i)
        text += "<a>";
    text += inner;
    for (size_t i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</resume>";
}

TEST(ResumeRecordNesting, ADeeplyNestedRecordLoadsWithoutItsBuriedEntriesAndIsNotUsed)
{
    TempDir temp;
    const std::string path = temp.File("resumer.xml");
    WriteFile(path, Nested(kDepth, "<resume_file url=\"http://h/a.bin\" hash=\"1\" downloaded_size=\"1\"/>"));

    const ResumerInfo loaded = ResumerInfo::Load(path);
    EXPECT_TRUE(loaded.files.empty());
    EXPECT_TRUE(loaded.downloadDir.empty());

    FileEntry entry;
    entry.url = "http://h/a.bin";
    entry.hash = "1";
    const ResumerInfo checked = ResumerInfo::Check(path, {entry});
    EXPECT_FALSE(checked.valid);
    ASSERT_EQ(checked.files.size(), 1u);
    EXPECT_EQ(checked.files[0].downloadedSize, 0u);
}

TEST(ResumeRecordNesting, ADeeplyNestedRecordThatIsCutOffFailsWithTheLoadText)
{
    TempDir temp;
    const std::string path = temp.File("resumer.xml");
    std::string text = Nested(kDepth, "");
    text.resize(text.size() / 2);
    WriteFile(path, text);
    try {
        ResumerInfo::Load(path);
        FAIL() << "a record cut off in the middle loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Erro on load resumer fail to load resumer xml");
    }
}

}  // namespace
