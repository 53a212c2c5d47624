// System image codecs on Windows: the Windows Imaging Component decodes the first frame of any
// image container it recognises, converted to 8-bit grey or 24-bit colour.
#include <windows.h>
#include <wincodec.h>

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/checked_alloc.h"
#include "pixel/system/system_codec_platform.h"

namespace velmora {
namespace {

// Every interface obtained during one decode, released in reverse order on every path.
struct WicObjects {
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* converted = nullptr;

    WicObjects() = default;
    WicObjects(const WicObjects&) = delete;
    WicObjects& operator=(const WicObjects&) = delete;
    ~WicObjects() {
        if (converted != nullptr) converted->Release();
        if (frame != nullptr) frame->Release();
        if (decoder != nullptr) decoder->Release();
        if (stream != nullptr) stream->Release();
        if (factory != nullptr) factory->Release();
    }
};

// Formats shown as grey; the rest (2- and 4-bit grey, 1- to 4-bit indexed, RGB) become colour.
bool isGreyFormat(const WICPixelFormatGUID& format) noexcept {
    return IsEqualGUID(format, GUID_WICPixelFormat8bppGray) || IsEqualGUID(format, GUID_WICPixelFormat8bppIndexed) ||
           IsEqualGUID(format, GUID_WICPixelFormat16bppGray) || IsEqualGUID(format, GUID_WICPixelFormatBlackWhite);
}

bool decodeWithWic(const uint8_t* data, uint64_t count, RequiredSize required, int32_t& width, int32_t& height,
                   bool& isGrey, std::vector<uint8_t>& output) {
    if (count > std::numeric_limits<DWORD>::max()) return false;
    WicObjects objects;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&objects.factory)))) {
        return false;
    }
    if (FAILED(objects.factory->CreateStream(&objects.stream))) return false;
    // The stream only reads the buffer; the interface merely lacks the const.
    if (FAILED(objects.stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(count)))) {
        return false;
    }
    if (FAILED(objects.factory->CreateDecoderFromStream(objects.stream, nullptr, WICDecodeMetadataCacheOnLoad,
                                                         &objects.decoder))) {
        return false;
    }
    if (FAILED(objects.decoder->GetFrame(0, &objects.frame))) return false;

    WICPixelFormatGUID format;
    if (FAILED(objects.frame->GetPixelFormat(&format))) return false;
    const bool grey = isGreyFormat(format);
    if (FAILED(WICConvertBitmapSource(grey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR,
                                      objects.frame, &objects.converted))) {
        return false;
    }
    UINT sourceWidth = 0;
    UINT sourceHeight = 0;
    if (FAILED(objects.converted->GetSize(&sourceWidth, &sourceHeight))) return false;
    if (sourceWidth > 0x7FFFFFFFu || sourceHeight > 0x7FFFFFFFu) return false;
    if ((required.width != 0 || required.height != 0) &&
        (sourceWidth != static_cast<UINT>(required.width) || sourceHeight != static_cast<UINT>(required.height))) {
        return false;
    }

    const uint64_t stride = uint64_t{sourceWidth} * (grey ? 1u : 3u);
    uint64_t size = 0;
    if (!multiplyChecked(stride, sourceHeight, size) || size > std::numeric_limits<UINT>::max()) return false;
    std::vector<uint8_t> pixels;
    if (!resizeChecked(pixels, size)) return false;
    if (FAILED(objects.converted->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(size),
                                             pixels.data()))) {
        return false;
    }
    if (!grey) {
        for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
            const uint8_t blue = pixels[i];
            pixels[i] = pixels[i + 2];
            pixels[i + 2] = blue;
        }
    }
    width = static_cast<int32_t>(sourceWidth);
    height = static_cast<int32_t>(sourceHeight);
    isGrey = grey;
    output = std::move(pixels);
    return true;
}

}  // namespace

bool decodeImageWithPlatformCodecs(const uint8_t* data, uint64_t count, RequiredSize required, int32_t& width,
                                   int32_t& height, bool& isGrey, std::vector<uint8_t>& output) {
    width = 0;
    height = 0;
    isGrey = false;
    output.clear();
    // When the thread already lives in a single-threaded apartment this fails with
    // RPC_E_CHANGED_MODE; decoding then runs in that apartment and nothing is uninitialised.
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool ok = false;
    try {
        ok = decodeWithWic(data, count, required, width, height, isGrey, output);
    } catch (...) {
        ok = false;
    }
    if (SUCCEEDED(initialised)) CoUninitialize();
    if (!ok) {
        width = 0;
        height = 0;
        isGrey = false;
        output.clear();
    }
    return ok;
}

}  // namespace velmora
