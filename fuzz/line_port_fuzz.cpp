// The line port's framing as the far-end peer sends it: bytes in any split,
// every frame the decoder takes out of them.
//
// Input: one byte giving the size of the pieces the stream arrives in, then
// the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sim/line_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = data[0] % 64 + 1;
    sim::line::Decoder d;
    for (size_t off = 1; off < size; off += piece) {
        const size_t n = size - off < piece ? size - off : piece;
        if (!d.feed(data + off, n)) break;
        while (auto f = d.next()) {
            sim::line::type_name(f->type);
            if (!sim::line::valid(*f)) continue;
            // A valid frame goes back on the wire as it came.
            sim::line::Decoder again;
            const sim::line::Bytes wire = sim::line::encode(*f);
            if (!again.feed(wire.data(), wire.size())) std::abort();
            const auto back = again.next();
            if (!back || !(*back == *f)) std::abort();
            // A timed frame is its builder's frame of its own fields.
            using sim::line::Type;
            const sim::line::Bytes& p = f->payload;
            if (f->type == Type::TimedDtmf &&
                !(sim::line::timed_dtmf(p[0], static_cast<char>(p[1]), p[2] != 0, sim::line::timed_time(*f)) == *f))
                std::abort();
            if (f->type == Type::TimedCas && !(sim::line::timed_cas(p[0], p[1], sim::line::timed_time(*f)) == *f))
                std::abort();
        }
        if (d.failed()) break;
    }
    return 0;
}
