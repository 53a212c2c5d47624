#include "display/frame_display.h"

#include <cmath>

#include "dicom/functional_groups.h"
#include "dicom/value_readers.h"

namespace velmora {

namespace {

constexpr uint16_t kImageGroup = 0x0028;

// Shapes further from square than this come from damaged spacing, not from a real detector.
constexpr double kLargestAspect = 16.0;

std::vector<std::u16string> splitValues(const std::u16string& text) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = text.find(u'\\', start);
        std::u16string part = text.substr(start, slash == std::u16string::npos ? std::u16string::npos : slash - start);
        while (!part.empty() && part.back() == u' ') part.pop_back();
        size_t lead = 0;
        while (lead < part.size() && part[lead] == u' ') ++lead;
        parts.push_back(part.substr(lead));
        if (slash == std::u16string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// The element in the macro item when it is there, else at the top level of the data set.
const DataElement* frameOrTop(const DicomFile& file, const std::vector<DataElement>* macro, uint16_t group,
                              uint16_t element) {
    if (macro != nullptr) {
        if (const DataElement* found = findInList(*macro, group, element)) return found;
    }
    return findElement(file, group, element);
}

std::u16string textOf(const DicomFile& file, const DataElement* element) {
    return element != nullptr ? valueText(file, *element) : std::u16string();
}

VoiFunction functionNamed(const std::u16string& text) {
    // PS3.3 C.11.2.1.3: LINEAR when absent or unknown.
    const std::vector<std::u16string> values = splitValues(text);
    const std::u16string& name = values.front();
    if (name == u"LINEAR_EXACT") return VoiFunction::LinearExact;
    if (name == u"SIGMOID") return VoiFunction::Sigmoid;
    return VoiFunction::Linear;
}

void readWindows(const DicomFile& file, const std::vector<DataElement>* macro, FrameDisplayInfo& info) {
    // The centre, width, explanation and function travel together: all from the frame's macro item
    // when it holds a centre, else all from the top level.
    const std::vector<DataElement>* source = macro;
    if (source != nullptr && findInList(*source, kImageGroup, 0x1050) == nullptr) source = nullptr;
    const auto pick = [&](uint16_t element) {
        return source != nullptr ? findInList(*source, kImageGroup, element) : findElement(file, kImageGroup, element);
    };
    const std::vector<double> centres = valueNumbers(file, pick(0x1050));
    const std::vector<double> widths = valueNumbers(file, pick(0x1051));
    const std::vector<std::u16string> explanations = splitValues(textOf(file, pick(0x1055)));
    info.function = functionNamed(textOf(file, pick(0x1056)));
    for (size_t i = 0; i < centres.size() && i < widths.size(); ++i) {
        if (!std::isfinite(centres[i]) || !std::isfinite(widths[i]) || !(widths[i] > 0.0)) continue;
        FileWindow window;
        window.centre = centres[i];
        window.width = widths[i];
        if (i < explanations.size()) window.explanation = explanations[i];
        info.windows.push_back(std::move(window));
    }
}

void readLuts(const DicomFile& file, const std::vector<DataElement>* macro, bool signedPixels,
              FrameDisplayInfo& info) {
    const DataElement* sequence = frameOrTop(file, macro, kImageGroup, 0x3010);
    if (sequence == nullptr) return;
    for (const SequenceItem& item : sequence->items) {
        VoiLut lut;
        if (readVoiLut(file, item.elements, signedPixels, lut)) info.luts.push_back(std::move(lut));
    }
}

bool positivePair(const std::vector<double>& values) {
    return values.size() >= 2 && std::isfinite(values[0]) && std::isfinite(values[1]) && values[0] > 0.0 &&
           values[1] > 0.0;
}

void readSpacing(const DicomFile& file, int32_t frame, FrameDisplayInfo& info) {
    std::vector<double> spacing;
    if (const std::vector<DataElement>* measures = frameMacroItem(file, frame, kImageGroup, 0x9110)) {
        spacing = valueNumbers(file, findInList(*measures, kImageGroup, 0x0030));
    }
    if (!positivePair(spacing)) spacing = valueNumbers(file, findElement(file, kImageGroup, 0x0030));
    if (!positivePair(spacing)) spacing = valueNumbers(file, findElement(file, 0x0018, 0x1164));
    double aspect = 1.0;
    if (positivePair(spacing)) {
        info.rowSpacing = spacing[0];
        info.columnSpacing = spacing[1];
        info.spacingKnown = true;
        aspect = spacing[0] / spacing[1];
    } else {
        // PS3.3 C.7.6.3.1.7: Pixel Aspect Ratio, vertical size over horizontal size.
        const std::vector<double> ratio = valueNumbers(file, findElement(file, kImageGroup, 0x0034));
        if (positivePair(ratio)) aspect = ratio[0] / ratio[1];
    }
    info.pixelAspect = aspect >= 1.0 / kLargestAspect && aspect <= kLargestAspect ? aspect : 1.0;
}

}  // namespace

bool readVoiLut(const DicomFile& file, const std::vector<DataElement>& item, bool signedPixels, VoiLut& lut) {
    const DataElement* descriptorElement = findInList(item, kImageGroup, 0x3002);
    const std::vector<double> descriptor = valueNumbers(file, descriptorElement);
    if (descriptor.size() != 3) return false;
    // PS3.3 C.11.2.1.1: 0 entries stands for 65536.
    int64_t declared = static_cast<int64_t>(descriptor[0]);
    if (declared < 0) declared += 65536;  // a count above 32767 read through SS
    const size_t count = declared == 0 ? 65536 : static_cast<size_t>(declared);
    // The first mapped value is read as stored (US or SS); an unsigned one of a signed image is
    // the same 16 bits read signed.
    int32_t first = static_cast<int32_t>(descriptor[1]);
    if (signedPixels && descriptorElement != nullptr && !vrIs(*descriptorElement, "SS") && first >= 32768) {
        first -= 65536;
    }
    const int32_t bits = static_cast<int32_t>(descriptor[2]);
    if (count == 0 || count > 65536 || bits < 1 || bits > 16) return false;

    const DataElement* data = findInList(item, kImageGroup, 0x3006);
    if (data == nullptr || !(vrIs(*data, "US") || vrIs(*data, "OW") || vrIs(*data, "SS"))) return false;
    // Checked before reading: the table is never allocated from the descriptor alone.
    const uint64_t words = data->length / 2;
    // An odd count in OW is padded with one word to an even length.
    if (words != count && !(words == count + 1 && count % 2 == 1)) return false;
    const std::vector<double> values = valueNumbers(file, data);
    if (values.size() < count) return false;

    const double top = static_cast<double>((int64_t{1} << bits) - 1);
    lut.entries.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const double v = values[i] < 0.0 ? 0.0 : (values[i] > top ? top : values[i]);
        lut.entries[i] = static_cast<uint16_t>(v);
    }
    lut.firstMapped = first;
    lut.bits = bits;
    lut.explanation = textOf(file, findInList(item, kImageGroup, 0x3003));
    return true;
}

void readFrameDisplayInfo(const DicomFile& file, int32_t frame, bool signedPixels, FrameDisplayInfo& info) {
    info = FrameDisplayInfo();
    try {
        const std::vector<DataElement>* voi = frameMacroItem(file, frame, kImageGroup, 0x9132);
        readLuts(file, voi, signedPixels, info);
        readWindows(file, voi, info);
        readSpacing(file, frame, info);
        // PS3.3 C.11.6.1.2: INVERSE is shown inverted, IDENTITY as stored.
        const std::vector<std::u16string> shape = splitValues(textOf(file, findElement(file, 0x2050, 0x0020)));
        if (shape.front() == u"INVERSE" || shape.front() == u"IDENTITY") {
            info.hasPresentationShape = true;
            info.presentationInverse = shape.front() == u"INVERSE";
        }
    } catch (...) {
        info = FrameDisplayInfo();  // memory ran out: the frame shows as if the file said nothing
    }
}

}  // namespace velmora
