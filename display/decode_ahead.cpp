#include "display/decode_ahead.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "dicom/random_access_file.h"

namespace velmora {

struct DecodeAheadWorker {
    DecodeAheadSource source;
    FrameStream stream;  // the worker's own handle on a file read from disk

    std::mutex lock;
    std::condition_variable changed;
    bool cancel = false;
    int32_t requested = -1;  // the frame asked for and not started, or -1
    int32_t decoding = -1;   // the frame being decoded now, or -1
    int32_t ready = -1;      // the frame in readyFrame, or -1
    bool readyDecoded = false;
    FrameBuffer readyFrame;
    std::vector<uint8_t> readyBytes;  // its bytes as read from disk, unless the frame took them
    bool readyBytesHeld = false;      // readyBytes are the ready frame's
    uint64_t readyFirstBit = 0;

    FrameBuffer work;  // touched by the worker thread only
    std::thread thread;
};

namespace {

void runWorker(DecodeAheadWorker& worker) {
    for (;;) {
        int32_t frame = -1;
        {
            std::unique_lock<std::mutex> hold(worker.lock);
            worker.changed.wait(hold, [&] { return worker.cancel || worker.requested >= 0; });
            if (worker.cancel) return;
            frame = worker.requested;
            worker.requested = -1;
            worker.decoding = frame;
        }
        const DecodeAheadSource& source = worker.source;
        bool decoded = false;
        try {
            decoded = readFrame(worker.stream, *source.file, *source.image, *source.fragments, frame, worker.work);
        } catch (...) {
            decoded = false;  // out of memory on this thread: the viewer decodes the frame itself
        }
        {
            std::lock_guard<std::mutex> hold(worker.lock);
            std::swap(worker.readyFrame, worker.work);
            if (source.fromDisk) {
                std::swap(worker.readyBytes, worker.stream.frameBytes);
                worker.readyFirstBit = worker.stream.bytesFirstBit;
                worker.readyBytesHeld = worker.stream.bytesFrame == frame;
                worker.stream.bytesFrame = -1;
            }
            worker.ready = frame;
            worker.readyDecoded = decoded;
            worker.decoding = -1;
        }
        worker.changed.notify_all();
    }
}

void destroyWorker(DecodeAheadWorker* worker) {
    if (worker == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->cancel = true;
        worker->requested = -1;
    }
    worker->changed.notify_all();
    if (worker->thread.joinable()) worker->thread.join();
    delete worker;
}

bool startWorker(DecodeAhead& ahead, const DecodeAheadSource& source) {
    if (source.file == nullptr || source.image == nullptr || source.fragments == nullptr) return false;
    try {
        std::unique_ptr<DecodeAheadWorker, void (*)(DecodeAheadWorker*)> worker(new DecodeAheadWorker, destroyWorker);
        worker->source = source;
        if (source.fromDisk) {
            if (!openRandomAccessFile(source.path, worker->stream.input)) return false;
            // Frames of a file that changed size since the viewer opened it are refused.
            worker->stream.input.size = source.sizeAtOpening;
            worker->stream.fromDisk = true;
        }
        DecodeAheadWorker* running = worker.get();
        worker->thread = std::thread([running] { runWorker(*running); });
        ahead.worker = std::move(worker);
        return true;
    } catch (...) {
        return false;  // no thread or no memory: frames are decoded on the viewer's thread
    }
}

}  // namespace

DecodeAhead& DecodeAhead::operator=(const DecodeAhead& other) noexcept {
    if (this != &other) {
        stopDecodeAhead(*this);
        direction = 1;
        framesTaken = 0;
    }
    return *this;
}

DecodeAhead& DecodeAhead::operator=(DecodeAhead&& other) noexcept {
    if (this != &other) {
        stopDecodeAhead(*this);
        stopDecodeAhead(other);
        direction = 1;
        framesTaken = 0;
    }
    return *this;
}

bool requestDecodeAhead(DecodeAhead& ahead, const DecodeAheadSource& source, int32_t frame) {
    if (frame < 0) return false;
    if (!ahead.worker && !startWorker(ahead, source)) return false;
    DecodeAheadWorker& worker = *ahead.worker;
    {
        std::lock_guard<std::mutex> hold(worker.lock);
        if (worker.decoding == frame || (worker.ready == frame && worker.readyDecoded)) return true;
        worker.requested = frame;
    }
    worker.changed.notify_all();
    return true;
}

bool takeDecodedAhead(DecodeAhead& ahead, int32_t frame, FrameBuffer& into, FrameStream& stream) {
    if (!ahead.worker) return false;
    DecodeAheadWorker& worker = *ahead.worker;
    std::unique_lock<std::mutex> hold(worker.lock);
    // Asked for and not begun: the viewer decodes it now rather than wait for the worker to start.
    if (worker.requested == frame) worker.requested = -1;
    if (worker.decoding == frame) worker.changed.wait(hold, [&] { return worker.decoding != frame; });
    if (worker.ready != frame || !worker.readyDecoded) return false;
    if (worker.source.fromDisk) {
        // Read before the file changed size, perhaps: now the viewer's own read would fail.
        uint64_t size = 0;
        if (!currentFileSize(stream.input, size) || size != stream.input.size) return false;
    }
    std::swap(into, worker.readyFrame);
    if (worker.source.fromDisk) {
        std::swap(stream.frameBytes, worker.readyBytes);
        stream.bytesFrame = worker.readyBytesHeld ? frame : -1;
        stream.bytesFirstBit = worker.readyFirstBit;
    }
    worker.ready = -1;
    ++ahead.framesTaken;
    return true;
}

void waitForDecodeAhead(DecodeAhead& ahead) {
    if (!ahead.worker) return;
    DecodeAheadWorker& worker = *ahead.worker;
    std::unique_lock<std::mutex> hold(worker.lock);
    worker.changed.wait(hold, [&] { return worker.requested < 0 && worker.decoding < 0; });
}

void stopDecodeAhead(DecodeAhead& ahead) noexcept { ahead.worker.reset(); }

}  // namespace velmora
