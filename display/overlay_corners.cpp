#include "display/overlay_corners.h"

#include <cmath>

#include "dicom/functional_groups.h"
#include "dicom/value_readers.h"

namespace velmora {

namespace {

// PS3.3 C.7.6.2.1.1: x towards the patient's left, y towards the posterior, z towards the head.
std::u16string directionLetter(double x, double y, double z) {
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    const double az = std::fabs(z);
    if (!(ax > 0.0 || ay > 0.0 || az > 0.0)) return {};
    if (ax >= ay && ax >= az) return x > 0.0 ? u"L" : u"R";
    if (ay >= az) return y > 0.0 ? u"P" : u"A";
    return z > 0.0 ? u"H" : u"F";
}

std::u16string trimmed(const std::u16string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == 0)) ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == 0)) --end;
    return text.substr(begin, end - begin);
}

std::u16string textOf(const DicomFile& file, uint16_t group, uint16_t element) {
    const DataElement* found = findElement(file, group, element);
    return found != nullptr ? trimmed(valueText(file, *found)) : std::u16string();
}

bool readCosines(const DicomFile& file, const DataElement* element, std::array<double, 6>& cosines) {
    if (element == nullptr) return false;
    const std::vector<double> numbers = valueNumbers(file, element);
    if (numbers.size() < 6) return false;
    for (size_t i = 0; i < 6; ++i) {
        if (!std::isfinite(numbers[i])) return false;
        cosines[i] = numbers[i];
    }
    return true;
}

}  // namespace

OverlayCorners overlayCorners(const ViewerState& state) {
    OverlayCorners corners;
    if (state.isPlainImage) return corners;
    const DicomFile& file = state.file;
    const std::u16string name = readablePersonName(textOf(file, 0x0010, 0x0010));
    const std::u16string id = textOf(file, 0x0010, 0x0020);
    if (!name.empty()) corners.topRight.push_back(name);
    if (!id.empty()) corners.topRight.push_back(u"ID " + id);

    std::u16string study = readableDate(textOf(file, 0x0008, 0x0020));
    const std::u16string description = textOf(file, 0x0008, 0x1030);
    if (!description.empty()) study += (study.empty() ? u"" : u"  ") + description;
    if (!study.empty()) corners.bottomRight.push_back(study);
    const std::u16string seriesDescription = textOf(file, 0x0008, 0x103E);
    const std::u16string series = textOf(file, 0x0020, 0x0011);
    const std::u16string instance = textOf(file, 0x0020, 0x0013);
    std::u16string numbers;
    if (!series.empty()) numbers += u"Se " + series;
    if (!instance.empty()) numbers += (numbers.empty() ? u"Im " : u"  Im ") + instance;
    if (!seriesDescription.empty()) corners.bottomRight.push_back(seriesDescription);
    if (!numbers.empty()) corners.bottomRight.push_back(numbers);

    std::array<double, 6> cosines{};
    bool known = readCosines(file, findElement(file, 0x0020, 0x0037), cosines);
    if (!known) {
        if (const std::vector<DataElement>* item = frameMacroItem(file, state.currentFrame, 0x0020, 0x9116)) {
            known = readCosines(file, findInList(*item, 0x0020, 0x0037), cosines);
        }
    }
    if (known) corners.letters = orientationLetters(cosines);
    return corners;
}

OrientationLetters orientationLetters(const std::array<double, 6>& c) {
    OrientationLetters letters;
    letters.right = directionLetter(c[0], c[1], c[2]);
    letters.left = directionLetter(-c[0], -c[1], -c[2]);
    letters.bottom = directionLetter(c[3], c[4], c[5]);
    letters.top = directionLetter(-c[3], -c[4], -c[5]);
    if (letters.right.empty() || letters.bottom.empty()) return {};
    return letters;
}

std::u16string readableDate(const std::u16string& value) {
    if (value.size() != 8) return value;
    for (const char16_t c : value) {
        if (c < u'0' || c > u'9') return value;
    }
    return value.substr(0, 4) + u"-" + value.substr(4, 2) + u"-" + value.substr(6, 2);
}

}  // namespace velmora
