// The Windows file reading: UTF-16 paths outside the ANSI code page, files another program holds
// open for writing, and paths that name no readable file.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "dicom/file_reader.h"
#include "dicom/text.h"

namespace velmora {
namespace {

constexpr uint64_t kSampleSize = 39206;  // samples/ct_small.dcm

std::u16string utf16(const std::filesystem::path& path) {
    const std::wstring wide = path.wstring();
    return std::u16string(wide.begin(), wide.end());
}

// A copy of the sample under a name with Cyrillic, Japanese and Latin letters, removed afterwards.
struct SampleCopy {
    std::filesystem::path path;
    SampleCopy() {
        path = std::filesystem::temp_directory_path() / std::filesystem::path(L"velmora_\u0416_\u65E5\u672C_\u00E9.dcm");
        std::error_code error;
        std::filesystem::copy_file(VELMORA_SOURCE_DIR "/samples/ct_small.dcm", path,
                                   std::filesystem::copy_options::overwrite_existing, error);
    }
    SampleCopy(const SampleCopy&) = delete;
    SampleCopy& operator=(const SampleCopy&) = delete;
    ~SampleCopy() {
        std::error_code error;
        std::filesystem::remove(path, error);
    }
};

TEST(Win32FileRead, UnicodePathAndFileOpenForWriting) {
    const SampleCopy sample;
    ASSERT_TRUE(std::filesystem::exists(sample.path));
    DicomFile file;
    ASSERT_TRUE(loadDicomFile(utf16(sample.path), file));
    EXPECT_EQ(file.fileSize, kSampleSize);
    EXPECT_EQ(file.bytes.size(), kSampleSize);
    EXPECT_TRUE(file.hasPreamble);

    // Another program writing the file with read sharing must not keep the viewer out.
    const HANDLE writer = CreateFileW(sample.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DicomFile again;
    EXPECT_TRUE(loadDicomFile(utf16(sample.path), again));
    EXPECT_EQ(again.bytes, file.bytes);
    CloseHandle(writer);
}

TEST(Win32FileRead, PathsWithoutAReadableFileFail) {
    const std::u16string cases[] = {
        u"",
        utf16(std::filesystem::temp_directory_path()),  // a folder
        utf16(std::filesystem::temp_directory_path() / L"velmora_no_such_file.dcm"),
        u"Z:\\velmora\\no\\such\\folder\\file.dcm",
    };
    for (const std::u16string& path : cases) {
        SCOPED_TRACE(toUtf8(path));
        DicomFile file;
        EXPECT_FALSE(loadDicomFile(path, file));
        EXPECT_TRUE(file.bytes.empty());
    }
}

}  // namespace
}  // namespace velmora
