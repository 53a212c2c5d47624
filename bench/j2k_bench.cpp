// JPEG 2000 decoding, single-threaded, beside OpenJPEG's library on the same codestreams (encoded
// by OpenJPEG here from synthetic images): time per decode and the decoding process's peak
// resident memory, each decode measured in a child process so that the peaks do not mix.
#include <openjpeg.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pixel/codec/builtin_codecs.h"

namespace {

struct Case {
    const char* name;
    int width, height, bits, components;
    bool lossless;
    int resolutions;  // decomposition levels + 1
    int tile;         // 0: one tile
    float rate;       // compression ratio of the lossy case
};

// CT-like: a disc of soft tissue with smooth structure and noise on a dark background.
std::vector<int32_t> makeImage(const Case& c) {
    std::vector<int32_t> pixels(static_cast<size_t>(c.width) * c.height * c.components);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double maxValue = std::ldexp(1.0, c.bits) - 1;
    for (int comp = 0; comp < c.components; ++comp)
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const double u = (x - c.width / 2.0) / (c.width / 2.0), v = (y - c.height / 2.0) / (c.height / 2.0);
                const double r = std::sqrt(u * u + v * v);
                double value = r < 0.9 ? 0.45 + 0.1 * std::sin(9 * u + comp) * std::cos(7 * v) : 0.02;
                if (r < 0.3 && r > 0.25) value = 0.9;
                value += 0.01 * noise(random);
                pixels[(static_cast<size_t>(y) * c.width + x) * c.components + comp] =
                    static_cast<int32_t>(std::clamp(value, 0.0, 1.0) * maxValue);
            }
    return pixels;
}

std::vector<uint8_t> encode(const Case& c, const std::vector<int32_t>& pixels) {
    std::vector<opj_image_cmptparm_t> params(static_cast<size_t>(c.components));
    for (auto& p : params) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(c.width);
        p.h = static_cast<OPJ_UINT32>(c.height);
        p.prec = static_cast<OPJ_UINT32>(c.bits);
        p.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(c.components), params.data(),
                                          c.components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    image->x1 = static_cast<OPJ_UINT32>(c.width);
    image->y1 = static_cast<OPJ_UINT32>(c.height);
    for (int comp = 0; comp < c.components; ++comp)
        for (size_t i = 0; i < static_cast<size_t>(c.width) * c.height; ++i)
            image->comps[comp].data[i] = pixels[i * c.components + comp];
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.numresolution = c.resolutions;
    parameters.irreversible = c.lossless ? 0 : 1;
    parameters.tcp_mct = c.components == 3 ? 1 : 0;
    if (!c.lossless) {
        parameters.tcp_numlayers = 1;
        parameters.tcp_rates[0] = c.rate;
        parameters.cp_disto_alloc = 1;
    }
    if (c.tile > 0) {
        parameters.tile_size_on = OPJ_TRUE;
        parameters.cp_tdx = c.tile;
        parameters.cp_tdy = c.tile;
    }
    const std::string path = "/tmp/velmora_j2k_bench_" + std::to_string(getpid()) + ".j2k";
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &parameters, image);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    std::vector<uint8_t> bytes;
    if (ok) {
        FILE* file = std::fopen(path.c_str(), "rb");
        std::fseek(file, 0, SEEK_END);
        bytes.resize(static_cast<size_t>(std::ftell(file)));
        std::fseek(file, 0, SEEK_SET);
        if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
        std::fclose(file);
    }
    std::remove(path.c_str());
    return bytes;
}

struct MemoryStream {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};

OPJ_SIZE_T readMemory(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    if (m->pos >= m->bytes->size()) return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = std::min(count, m->bytes->size() - m->pos);
    std::memcpy(buffer, m->bytes->data() + m->pos, n);
    m->pos += n;
    return n;
}
OPJ_OFF_T skipMemory(OPJ_OFF_T count, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    m->pos = static_cast<size_t>(std::min<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(m->pos) + count,
                                                     static_cast<OPJ_OFF_T>(m->bytes->size())));
    return count;
}
OPJ_BOOL seekMemory(OPJ_OFF_T position, void* user) {
    auto* m = static_cast<MemoryStream*>(user);
    if (position < 0 || static_cast<size_t>(position) > m->bytes->size()) return OPJ_FALSE;
    m->pos = static_cast<size_t>(position);
    return OPJ_TRUE;
}

// OpenJPEG's decode into its own planes, one thread.
bool decodeOpenJpeg(const std::vector<uint8_t>& bytes) {
    MemoryStream memory{&bytes, 0};
    opj_stream_t* stream = opj_stream_create(1 << 20, OPJ_TRUE);
    opj_stream_set_user_data(stream, &memory, nullptr);
    opj_stream_set_user_data_length(stream, bytes.size());
    opj_stream_set_read_function(stream, readMemory);
    opj_stream_set_skip_function(stream, skipMemory);
    opj_stream_set_seek_function(stream, seekMemory);
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_codec_set_threads(codec, 1);
    opj_image_t* image = nullptr;
    const bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                    opj_end_decompress(codec, stream);
    opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return ok;
}

// CPU time of this process: on a shared machine the wall clock mostly measures the others.
double cpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Best CPU time of the runs, in milliseconds; the decode runs in a child process that also reports
// its peak resident memory in KiB.
bool measure(const std::function<bool()>& decode, int runs, double& bestMs, long& peakKib) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        double best = 1e30;
        bool ok = true;
        for (int i = 0; i < runs && ok; ++i) {
            const double start = cpuMs();
            ok = decode();
            best = std::min(best, cpuMs() - start);
        }
        if (!ok) best = -1;
        if (write(pipeEnds[1], &best, sizeof best) != sizeof best) _exit(1);
        _exit(0);
    }
    close(pipeEnds[1]);
    double best = -1;
    const bool got = read(pipeEnds[0], &best, sizeof best) == sizeof best;
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    bestMs = best;
    peakKib = usage.ru_maxrss;
    return got && best >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const Case cases[] = {
        {"512x512 16-bit lossless CT", 512, 512, 16, 1, true, 6, 0, 0},
        {"2048x2048 12-bit lossless", 2048, 2048, 12, 1, true, 6, 0, 0},
        {"4096x4096 12-bit lossy 5 levels, 1024 tiles", 4096, 4096, 12, 1, false, 6, 1024, 20},
    };
    std::printf("%-46s %10s %10s %7s %12s %12s %12s\n", "case (best CPU time of runs)", "velmora", "openjpeg", "ratio",
                "velmora KiB", "openjpeg KiB", "idle KiB");
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = encode(c, makeImage(c));
        if (bytes.empty()) {
            std::printf("%-46s encoding failed\n", c.name);
            return 1;
        }
        double oursMs = 0, theirsMs = 0, idleMs = 0;
        long oursKib = 0, theirsKib = 0, idleKib = 0;
        const bool ours = measure(
            [&] {
                std::vector<uint8_t> out;
                return velmora::decodeJpeg2000(bytes.data(), bytes.size(), 16, c.height, c.width, c.components, out);
            },
            runs, oursMs, oursKib);
        const bool theirs = measure([&] { return decodeOpenJpeg(bytes); }, runs, theirsMs, theirsKib);
        (void)measure([] { return true; }, 1, idleMs, idleKib);
        if (!ours || !theirs) {
            std::printf("%-46s decode failed (velmora %d, openjpeg %d)\n", c.name, ours, theirs);
            return 1;
        }
        std::printf("%-46s %8.1fms %8.1fms %6.2fx %12ld %12ld %12ld\n", c.name, oursMs, theirsMs, oursMs / theirsMs,
                    oursKib, theirsKib, idleKib);
    }
    return 0;
}
