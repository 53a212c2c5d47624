// The content plug-in's entry points (Velmora.wdx64 / Velmora.wdx): DICOM fields for Total
// Commander's columns, search and multi-rename. The host calls from several threads at once.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "content/dicom_fields.h"

namespace velmora {
namespace {

// Field types and results of the content plug-in interface.
constexpr int kFtNoMoreFields = 0;
constexpr int kFtNumeric32 = 1;
constexpr int kFtNumericFloating = 3;
constexpr int kFtDate = 4;
constexpr int kFtTime = 5;
constexpr int kFtString = 8;
constexpr int kFtStringW = 11;
constexpr int kFtNoSuchField = -1;
constexpr int kFtFileError = -2;
constexpr int kFtFieldEmpty = -3;
constexpr int kFtDelayed = 0;
constexpr int kContentDelayIfSlow = 1;

constexpr char kDetect[] =
    "EXT=\"DCM\" | EXT=\"DICOM\" | EXT=\"DIC\" | EXT=\"IMA\" | EXT=\"DCM30\" | [128]=\"DICM\"";

struct DateValue {
    WORD year, month, day;
};
struct TimeValue {
    WORD hour, minute, second;
};

// The fields of the last file asked for: the host asks for one field at a time, column by column,
// and a file must not be read once per column. Keyed by path, size and time of the last write,
// so a changed file is read again; one entry, so nothing of other files is kept.
struct LastFile {
    SRWLOCK lock = SRWLOCK_INIT;
    std::u16string path;
    WIN32_FILE_ATTRIBUTE_DATA stamp{};
    bool ok = false;
    std::vector<FieldValue> values;
};
LastFile lastFile;

bool sameStamp(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

// False when the file cannot be read or is not DICOM; otherwise the field's value.
bool valueOf(const std::u16string& path, size_t index, FieldValue& value) {
    WIN32_FILE_ATTRIBUTE_DATA stamp{};
    if (!GetFileAttributesExW(reinterpret_cast<const wchar_t*>(path.c_str()), GetFileExInfoStandard, &stamp) ||
        (stamp.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    AcquireSRWLockShared(&lastFile.lock);
    const bool hit = lastFile.path == path && sameStamp(lastFile.stamp, stamp);
    if (hit) {
        const bool ok = lastFile.ok && index < lastFile.values.size();
        if (ok) value = lastFile.values[index];
        ReleaseSRWLockShared(&lastFile.lock);
        return ok;
    }
    ReleaseSRWLockShared(&lastFile.lock);
    std::vector<FieldValue> values;
    const bool ok = readFileFields(path, values);
    if (ok && index < values.size()) value = values[index];
    AcquireSRWLockExclusive(&lastFile.lock);
    lastFile.path = path;
    lastFile.stamp = stamp;
    lastFile.ok = ok;
    lastFile.values = std::move(values);
    ReleaseSRWLockExclusive(&lastFile.lock);
    return ok;
}

// A file on a network drive may take long to open: the host then asks again on a background
// thread.
bool onSlowDrive(const std::u16string& path) {
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
        const bool local = path.size() >= 7 && path.compare(0, 4, u"\\\\?\\") == 0 && path[5] == u':';
        if (!local) return true;
        const wchar_t root[] = {static_cast<wchar_t>(path[4]), L':', L'\\', 0};
        return GetDriveTypeW(root) == DRIVE_REMOTE;
    }
    if (path.size() >= 2 && path[1] == u':') {
        const wchar_t root[] = {static_cast<wchar_t>(path[0]), L':', L'\\', 0};
        return GetDriveTypeW(root) == DRIVE_REMOTE;
    }
    return false;
}

void copyNarrow(const char* text, char* out, int maxLength) {
    if (out == nullptr || maxLength <= 0) return;
    const size_t room = static_cast<size_t>(maxLength) - 1;
    const size_t n = std::min(std::strlen(text), room);
    std::memcpy(out, text, n);
    out[n] = 0;
}

int declaredType(FieldType type) {
    switch (type) {
        case FieldType::Integer: return kFtNumeric32;
        case FieldType::Decimal: return kFtNumericFloating;
        case FieldType::Date: return kFtDate;
        case FieldType::Time: return kFtTime;
        case FieldType::Text: return kFtString;
    }
    return kFtString;
}

// Writes the value into the host's buffer of maxLength bytes; the result type, or empty.
int putValue(const FieldSpec& entry, const FieldValue& value, void* out, int maxLength, bool wide) {
    if (!value.present) return kFtFieldEmpty;
    const size_t room = maxLength > 0 ? static_cast<size_t>(maxLength) : 0;
    switch (entry.type) {
        case FieldType::Integer: {
            if (room < sizeof(int)) return kFtFieldEmpty;
            const int number = static_cast<int>(value.integer);
            std::memcpy(out, &number, sizeof number);
            return kFtNumeric32;
        }
        case FieldType::Decimal: {
            if (room < sizeof(double)) return kFtFieldEmpty;
            std::memcpy(out, &value.decimal, sizeof(double));
            // No text of our own after the number: the host formats it.
            if (room >= sizeof(double) + 2) std::memset(static_cast<char*>(out) + sizeof(double), 0, 2);
            return kFtNumericFloating;
        }
        case FieldType::Date: {
            if (room < sizeof(DateValue)) return kFtFieldEmpty;
            const DateValue date{value.year, value.month, value.day};
            std::memcpy(out, &date, sizeof date);
            return kFtDate;
        }
        case FieldType::Time: {
            if (room < sizeof(TimeValue)) return kFtFieldEmpty;
            const TimeValue time{value.hour, value.minute, value.second};
            std::memcpy(out, &time, sizeof time);
            return kFtTime;
        }
        case FieldType::Text: break;
    }
    if (wide) {
        const size_t units = room / sizeof(wchar_t);
        if (units == 0) return kFtFieldEmpty;
        const size_t n = std::min(value.text.size(), units - 1);
        std::memcpy(out, value.text.data(), n * sizeof(wchar_t));
        static_cast<wchar_t*>(out)[n] = 0;
        return kFtStringW;
    }
    if (room == 0) return kFtFieldEmpty;
    // Converted whole, then cut: the converter writes nothing at all into a buffer too small.
    const wchar_t* text = reinterpret_cast<const wchar_t*>(value.text.data());
    const int length = static_cast<int>(value.text.size());
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string converted(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
    if (needed > 0) WideCharToMultiByte(CP_ACP, 0, text, length, converted.data(), needed, nullptr, nullptr);
    const size_t n = std::min(converted.size(), room - 1);
    std::memcpy(out, converted.data(), n);
    static_cast<char*>(out)[n] = 0;
    return kFtString;
}

int getValue(const std::u16string& path, int fieldIndex, void* out, int maxLength, int flags, bool wide) {
    const FieldSpec* entry = fieldIndex >= 0 ? fieldSpec(static_cast<size_t>(fieldIndex)) : nullptr;
    if (entry == nullptr) return kFtNoSuchField;
    if (out == nullptr) return kFtFieldEmpty;
    if ((flags & kContentDelayIfSlow) != 0 && onSlowDrive(path)) return kFtDelayed;
    FieldValue value;
    if (!valueOf(path, static_cast<size_t>(fieldIndex), value)) return kFtFileError;
    return putValue(*entry, value, out, maxLength, wide);
}

}  // namespace
}  // namespace velmora

using namespace velmora;

extern "C" {

void WINAPI ContentGetDetectString(char* detectString, int maxLength) { copyNarrow(kDetect, detectString, maxLength); }

int WINAPI ContentGetSupportedField(int fieldIndex, char* fieldName, char* units, int maxLength) {
    const FieldSpec* entry = fieldIndex >= 0 ? fieldSpec(static_cast<size_t>(fieldIndex)) : nullptr;
    if (entry == nullptr) return kFtNoMoreFields;
    copyNarrow(entry->name, fieldName, maxLength);
    copyNarrow("", units, maxLength);
    return declaredType(entry->type);
}

int WINAPI ContentGetValueW(WCHAR* fileName, int fieldIndex, int /*unitIndex*/, void* fieldValue, int maxLength,
                            int flags) {
    try {
        if (fileName == nullptr) return kFtFileError;
        const std::u16string path(reinterpret_cast<const char16_t*>(fileName));
        return getValue(path, fieldIndex, fieldValue, maxLength, flags, true);
    } catch (...) {
        return kFtFileError;
    }
}

int WINAPI ContentGetValue(char* fileName, int fieldIndex, int /*unitIndex*/, void* fieldValue, int maxLength,
                           int flags) {
    try {
        if (fileName == nullptr) return kFtFileError;
        const int units = MultiByteToWideChar(CP_ACP, 0, fileName, -1, nullptr, 0);
        if (units <= 0) return kFtFileError;
        std::u16string path(static_cast<size_t>(units), u'\0');
        MultiByteToWideChar(CP_ACP, 0, fileName, -1, reinterpret_cast<wchar_t*>(path.data()), units);
        path.resize(static_cast<size_t>(units - 1));
        return getValue(path, fieldIndex, fieldValue, maxLength, flags, false);
    } catch (...) {
        return kFtFileError;
    }
}

// Nothing to keep: the plug-in has no settings.
void WINAPI ContentSetDefaultParams(void* /*params*/) {}

int WINAPI ContentGetSupportedFieldFlags(int /*fieldIndex*/) { return 0; }

// A head is read in well under a second even from a slow drive; there is nothing to stop.
void WINAPI ContentStopGetValue(char* /*fileName*/) {}
void WINAPI ContentStopGetValueW(WCHAR* /*fileName*/) {}

}  // extern "C"
