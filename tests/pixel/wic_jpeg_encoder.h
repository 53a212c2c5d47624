#pragma once
// JPEG fixtures on Windows, where MinGW has no libjpeg: the Windows Imaging Component's own
// encoder makes a baseline JPEG from 8-bit grey (components 1) or RGB (components 3) pixels.
// Returns an empty string when the system cannot encode.
#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

inline std::string encodeJpeg(int width, int height, int components, const std::vector<uint8_t>& pixels,
                              int quality) {
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string out;
    IWICImagingFactory* factory = nullptr;
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    std::vector<uint8_t> source = pixels;
    const UINT stride = static_cast<UINT>(width * components);
    if (components == 3) {
        for (size_t i = 0; i + 2 < source.size(); i += 3) std::swap(source[i], source[i + 2]);  // RGB -> BGR
    }
    WICPixelFormatGUID format = components == 1 ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    PROPBAG2 name{};
    name.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = static_cast<float>(quality) / 100.0f;
    HGLOBAL memory = nullptr;
    const bool encoded =
        SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
        SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) &&
        SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder->CreateNewFrame(&frame, &options)) && SUCCEEDED(options->Write(1, &name, &value)) &&
        SUCCEEDED(frame->Initialize(options)) &&
        SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height))) &&
        SUCCEEDED(frame->SetPixelFormat(&format)) &&
        IsEqualGUID(format, components == 1 ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR) &&
        SUCCEEDED(frame->WritePixels(static_cast<UINT>(height), stride, static_cast<UINT>(source.size()),
                                     source.data())) &&
        SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit()) &&
        SUCCEEDED(GetHGlobalFromStream(stream, &memory));
    if (encoded) {
        STATSTG stat{};
        if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
            const void* bytes = GlobalLock(memory);
            if (bytes != nullptr) {
                out.assign(static_cast<const char*>(bytes), static_cast<size_t>(stat.cbSize.QuadPart));
                GlobalUnlock(memory);
            }
        }
    }
    if (options != nullptr) options->Release();
    if (frame != nullptr) frame->Release();
    if (encoder != nullptr) encoder->Release();
    if (stream != nullptr) stream->Release();
    if (factory != nullptr) factory->Release();
    if (SUCCEEDED(initialised)) CoUninitialize();
    return out;
}

}  // namespace velmora::test
