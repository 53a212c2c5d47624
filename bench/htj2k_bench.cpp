// HTJ2K decoding, single-threaded, beside OpenJPH's library (libopenjph) and OpenJPEG's on the
// same codestreams (encoded by OpenJPH here from synthetic CT-like images): CPU time per decode
// and the decoding process's peak resident memory, each decode in a child process so that the
// peaks do not mix. Writes the codestreams to /tmp for whole-process timings when asked.
#include <openjpeg.h>
// OpenJPH's headers need their own order: ojph_arch.h defines what the others use.
#include <openjph/ojph_arch.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_params.h>
#include <openjph/ojph_codestream.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pixel/codec/builtin_codecs.h"

namespace {

struct Case {
    const char* name;
    const char* file;  // where the codestream is written with --write
    int width, height, bits;
    bool lossless;
    float qstep;
};

std::vector<int32_t> makeImage(const Case& c) {
    std::vector<int32_t> pixels(static_cast<size_t>(c.width) * c.height);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double maxValue = std::ldexp(1.0, c.bits) - 1;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const double u = (x - c.width / 2.0) / (c.width / 2.0), v = (y - c.height / 2.0) / (c.height / 2.0);
            const double r = std::sqrt(u * u + v * v);
            double value = r < 0.9 ? 0.45 + 0.1 * std::sin(9 * u) * std::cos(7 * v) : 0.02;
            if (r < 0.3 && r > 0.25) value = 0.9;
            value += 0.01 * noise(random);
            pixels[static_cast<size_t>(y) * c.width + x] = static_cast<int32_t>(std::clamp(value, 0.0, 1.0) * maxValue);
        }
    return pixels;
}

std::vector<uint8_t> encode(const Case& c, const std::vector<int32_t>& pixels) {
    ojph::codestream codestream;
    ojph::param_siz siz = codestream.access_siz();
    siz.set_image_extent(ojph::point(static_cast<ojph::ui32>(c.width), static_cast<ojph::ui32>(c.height)));
    siz.set_num_components(1);
    siz.set_component(0, ojph::point(1, 1), static_cast<ojph::ui32>(c.bits), false);
    siz.set_image_offset(ojph::point(0, 0));
    siz.set_tile_size(ojph::size(static_cast<ojph::ui32>(c.width), static_cast<ojph::ui32>(c.height)));
    siz.set_tile_offset(ojph::point(0, 0));
    ojph::param_cod cod = codestream.access_cod();
    cod.set_num_decomposition(5);
    cod.set_block_dims(64, 64);
    cod.set_progression_order("RPCL");
    cod.set_color_transform(false);
    cod.set_reversible(c.lossless);
    if (!c.lossless) codestream.access_qcd().set_irrev_quant(c.qstep);
    codestream.set_planar(false);
    ojph::mem_outfile out;
    out.open();
    codestream.write_headers(&out);
    ojph::ui32 component = 0;
    ojph::line_buf* line = codestream.exchange(nullptr, component);
    for (int y = 0; y < c.height; ++y) {
        std::copy_n(pixels.data() + static_cast<size_t>(y) * c.width, c.width, line->i32);
        line = codestream.exchange(line, component);
    }
    codestream.flush();
    // Taken before close, which closes (and empties) the memory file too.
    const auto* data = out.get_data();
    std::vector<uint8_t> bytes(data, data + out.tell());
    codestream.close();
    return bytes;
}

bool decodeOpenJph(const std::vector<uint8_t>& bytes, int height) {
    ojph::codestream codestream;
    ojph::mem_infile in;
    in.open(bytes.data(), bytes.size());
    codestream.read_headers(&in);
    codestream.create();
    int64_t sum = 0;
    for (int y = 0; y < height; ++y) {
        ojph::ui32 component = 0;
        ojph::line_buf* line = codestream.pull(component);
        sum += line->i32[0];
    }
    codestream.close();
    return sum >= 0;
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
    const bool write = argc > 2 && std::strcmp(argv[2], "--write") == 0;
    const Case cases[] = {
        {"2048x2048 12-bit lossless", "/tmp/velmora_htj2k_2048_lossless.j2c", 2048, 2048, 12, true, 0},
        {"4096x4096 12-bit lossy (qstep 0.002)", "/tmp/velmora_htj2k_4096_lossy.j2c", 4096, 4096, 12, false, 0.002f},
    };
    std::printf("%-38s %9s %9s %9s %6s %11s %11s %11s %9s\n", "case (best CPU time of runs)", "velmora", "openjph",
                "openjpeg", "ratio", "velmora KiB", "openjph KiB", "openjpeg KiB", "idle KiB");
    for (const Case& c : cases) {
        const std::vector<int32_t> pixels = makeImage(c);
        const std::vector<uint8_t> bytes = encode(c, pixels);
        if (write) {
            FILE* file = std::fopen(c.file, "wb");
            if (file != nullptr) {
                std::fwrite(bytes.data(), 1, bytes.size(), file);
                std::fclose(file);
            }
        }
        std::vector<uint8_t> check;
        if (!velmora::decodeJpeg2000(bytes.data(), bytes.size(), 16, c.height, c.width, 1, check)) {
            std::printf("%-38s velmora refuses the stream\n", c.name);
            return 1;
        }
        if (c.lossless) {
            for (size_t i = 0; i < pixels.size(); ++i) {
                if ((check[2 * i] | (check[2 * i + 1] << 8)) != pixels[i]) {
                    std::printf("%-38s velmora differs from the source at %zu\n", c.name, i);
                    return 1;
                }
            }
        }
        double oursMs = 0, ojphMs = 0, opjMs = 0, idleMs = 0;
        long oursKib = 0, ojphKib = 0, opjKib = 0, idleKib = 0;
        const bool ours = measure(
            [&] {
                std::vector<uint8_t> out;
                return velmora::decodeJpeg2000(bytes.data(), bytes.size(), 16, c.height, c.width, 1, out);
            },
            runs, oursMs, oursKib);
        const bool ojph = measure([&] { return decodeOpenJph(bytes, c.height); }, runs, ojphMs, ojphKib);
        const bool opj = measure([&] { return decodeOpenJpeg(bytes); }, runs, opjMs, opjKib);
        (void)measure([] { return true; }, 1, idleMs, idleKib);
        if (!ours || !ojph || !opj) {
            std::printf("%-38s decode failed (velmora %d, openjph %d, openjpeg %d)\n", c.name, ours, ojph, opj);
            return 1;
        }
        std::printf("%-38s %7.1fms %7.1fms %7.1fms %5.2fx %11ld %11ld %11ld %9ld   (%zu bytes)\n", c.name, oursMs,
                    ojphMs, opjMs, oursMs / ojphMs, oursKib, ojphKib, opjKib, idleKib, bytes.size());
    }
    return 0;
}
