#pragma once
// Decoding the next frame in the stepping direction on a worker thread (the second core) while
// the user looks at this one, so that a step or a cine tick finds its frame ready.
//
// The worker reads the file, its image description and its fragment index and nothing else of
// the viewer; it never touches a window. Those three must stay as they are while it runs: stop it
// before they change (another file loaded into the viewer) and before they go (close). It reads a
// file streamed from disk through a handle of its own. The one hand-over between the threads is
// the locked slot of the worker record: a request (a frame number) in, a decoded frame out.
#include <cstdint>
#include <memory>
#include <string>

#include "dicom/dicom_file.h"
#include "pixel/frame/frame_stream.h"
#include "pixel/image/image_description.h"

namespace velmora {

struct DecodeAheadWorker;  // the thread, its lock and its slot (decode_ahead.cpp)

// What a viewer owns of its worker. Copying or moving it (a snapshot of a viewer, a viewer moved
// into another) gives a record without a worker: the worker's references belong to the viewer it
// was started for. Destroying it stops and joins the worker.
struct DecodeAhead {
    std::unique_ptr<DecodeAheadWorker, void (*)(DecodeAheadWorker*)> worker{nullptr, nullptr};
    int32_t direction = 1;   // of the last step: +1 forward (and cine), -1 back
    uint64_t framesTaken = 0;  // frames the viewer took ready-made from the worker (tests, benchmarks)

    DecodeAhead() = default;
    DecodeAhead(const DecodeAhead&) noexcept : DecodeAhead() {}
    DecodeAhead& operator=(const DecodeAhead& other) noexcept;
    DecodeAhead(DecodeAhead&&) noexcept : DecodeAhead() {}
    DecodeAhead& operator=(DecodeAhead&& other) noexcept;
    ~DecodeAhead() = default;
};

// Where the worker reads from. The file, description and index are referenced, not copied.
struct DecodeAheadSource {
    const DicomFile* file = nullptr;
    const ImageDescription* image = nullptr;
    const FrameFragmentIndex* fragments = nullptr;
    // For a file read from disk: its path and its size when the viewer opened it (a file that has
    // changed size since gives no frame, as for the viewer's own reads).
    bool fromDisk = false;
    std::u16string path;
    uint64_t sizeAtOpening = 0;
};

// Asks for frame `frame` to be decoded ahead; starts the worker on `source` the first time. A
// request replaces one that has not been started yet. False when no worker can be started (the
// viewer then decodes every frame itself, as without one).
bool requestDecodeAhead(DecodeAhead& ahead, const DecodeAheadSource& source, int32_t frame);

// Hands over frame `frame` when the worker has decoded it, waiting only when the worker is
// decoding that very frame now: `into` and the worker's buffer are swapped, so that the frame
// before is decoded into again. A frame read from disk brings its bytes as read into `stream`
// too (overlay planes in the high bits of its cells are drawn from them), as the viewer's own
// read would. False when the frame is not there (not asked for, another frame in the worker, or
// its decoding failed): the caller decodes it itself.
bool takeDecodedAhead(DecodeAhead& ahead, int32_t frame, FrameBuffer& into, FrameStream& stream);

// Waits until the worker has no request left (tests and benchmarks).
void waitForDecodeAhead(DecodeAhead& ahead);

// Cancels a request not started, waits for a frame being decoded and joins the worker.
void stopDecodeAhead(DecodeAhead& ahead) noexcept;

}  // namespace velmora
