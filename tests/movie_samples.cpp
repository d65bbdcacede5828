/*
 * Makes movie bytes for the tests in two ways. EncodeMovie drives a libavcodec encoder and a
 * libavformat muxer to write a real file into a temporary directory and reads it back. Atom,
 * FtypAtom, MakeProgramStream, MakeSWF and MakeFLV lay out container bytes directly with the
 * fixture helpers. AddMovieSamples builds its FormatSample list once per process in a static,
 * pairing each movie with a damaged copy, and appends copies of that list to the caller's vector
 * on every call.
 */
#include "movie_samples.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include "extractors/media/movies.h"
#include "format_samples.h"

namespace siltra::test {

// Steps run in order: find the encoder, set up the codec, open it, copy its parameters to the
// stream, open the file, then header, frames, flush and trailer. A failure before the header
// leaves `out` empty, and so does a failed header or frame buffer.
Bytes EncodeMovie(const std::string& muxer, const std::string& encoder, int frames, int width, int height) {
    av_log_set_level(AV_LOG_QUIET);  // encoders and muxers chatter about defaults
    TempDir dir;
    const std::string path = dir.str() + "/made." + muxer;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
    AVFormatContext* oc = nullptr;
    if (!codec || avformat_alloc_output_context2(&oc, nullptr, muxer.c_str(), path.c_str()) < 0) return {};
    AVCodecContext* cc = avcodec_alloc_context3(codec);
    cc->width = width;
    cc->height = height;
    cc->time_base = {1, 25};
    cc->framerate = {25, 1};
    cc->pix_fmt = encoder == "mjpeg" ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    cc->gop_size = 5;
    cc->bit_rate = 2'000'000;
    // This is set before avcodec_open2 so the encoder's header data goes into the stream
    // parameters for containers that keep it in the file header.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) cc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Bytes out;
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    if (avcodec_open2(cc, codec, nullptr) == 0 && st && avcodec_parameters_from_context(st->codecpar, cc) >= 0 &&
        avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0) {
        // The muxer may replace this time base while writing the header, which is why drain
        // rescales each packet.
        st->time_base = cc->time_base;
        bool ok = avformat_write_header(oc, nullptr) >= 0;
        frame->format = cc->pix_fmt;
        frame->width = width;
        frame->height = height;
        ok = ok && av_frame_get_buffer(frame, 0) >= 0;
        auto drain = [&] {
            while (avcodec_receive_packet(cc, pkt) == 0) {
                av_packet_rescale_ts(pkt, cc->time_base, st->time_base);
                pkt->stream_index = st->index;
                av_interleaved_write_frame(oc, pkt);
            }
        };
        uint32_t noise = 12345;
        for (int i = 0; ok && i < frames; ++i) {
            av_frame_make_writable(frame);
            for (int plane = 0; plane < 3; ++plane) {
                // The two chroma planes are half size in 4:2:0, for example 88 by 72 for the
                // default 176 by 144.
                const int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        noise = noise * 1103515245 + 12345;
                        // The pixel value is a gradient that moves 9 per frame, plus noise of 0 to
                        // 31, and wraps in uint8_t; at x=1, y=0, frame 0 in luma it is 3 plus the
                        // noise.
                        frame->data[plane][y * frame->linesize[plane] + x] =
                            uint8_t(x * 3 + y * 2 + i * 9 + plane * 50 + ((noise >> 16) & 31));
                    }
            }
            frame->pts = i;
            if (avcodec_send_frame(cc, frame) == 0) drain();
        }
        // A null frame flushes the encoder, so the frames it still holds come out before the
        // trailer.
        avcodec_send_frame(cc, nullptr);
        drain();
        if (ok) av_write_trailer(oc);
        avio_closep(&oc->pb);
        if (ok) out = ReadFile(path);
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&cc);
    avformat_free_context(oc);
    return out;
}

int StreamCount(const Bytes& movie) {
    return MovieStreamCount(ByteView(movie.data(), movie.size()), "mov,mp4,m4a,3gp,3g2,mj2,avi,flv,asf,mpeg,mpegvideo,swf");
}

// The size counts the 8-byte header, so a 20-byte payload gives size 28.
Bytes Atom(std::string_view type, const Bytes& payload) {
    return Concat({BE32(uint32_t(payload.size() + 8)), Str(type), payload});
}

Bytes FtypAtom(std::string_view brand) { return Atom("ftyp", Concat({Str(brand), BE32(0), Str(brand)})); }

Bytes MakeProgramStream(size_t payload, bool endCode, uint8_t seed) {
    Bytes ps;
    uint32_t noise = seed;
    while (payload > 0) {
        // A payload of 12,000 bytes gives six packs of 12 + 6 + 2,000 bytes, 12,108 in all before
        // the 4-byte end code.
        const size_t n = std::min<size_t>(payload, 2'000);
        // MPEG-1 pack header, then one video packet.
        Append(ps, {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01});
        Append(ps, Concat({{0x00, 0x00, 0x01, 0xE0}, BE16(uint16_t(n))}));
        for (size_t i = 0; i < n; ++i) {
            noise = noise * 1103515245 + 12345;
            ps.push_back(uint8_t(0x80 | (noise >> 16)));  // never a start code
        }
        payload -= n;
    }
    if (endCode) Append(ps, {0x00, 0x00, 0x01, 0xB9});
    return ps;
}

Bytes MakeSWF(int frames, bool compressed, uint8_t version) {
    // Frame rectangle of 5-bit fields (0, 5500, 0, 4000 twips), rate 12, count.
    Bytes body = {0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00, 0x00, 0x0C};
    // The frame count is a 16-bit little-endian value with a zero high byte, so `frames` must stay
    // below 256.
    body.push_back(uint8_t(frames));
    body.push_back(0);
    // Each short tag header is a little-endian word of type times 64 plus length: 0x0243 is type 9
    // with 3 colour bytes, and 0x0040 is type 1 with none.
    Append(body, {0x43, 0x02, 0xFF, 0xFF, 0xFF});  // SetBackgroundColor
    for (int i = 0; i < frames; ++i) Append(body, {0x40, 0x00});  // ShowFrame
    Append(body, {0x00, 0x00});  // End
    // Both signatures record the uncompressed size, header included: three frames give a 26-byte
    // body and length 34.
    const uint32_t total = uint32_t(body.size() + 8);
    if (!compressed) return Concat({Str("FWS"), {version}, LE32(total), body});
    return Concat({Str("CWS"), {version}, LE32(total), Zlib(body)});
}

Bytes MakeFLV(int tags, uint32_t size) {
    // The header holds version 1, flags 1 for video and header size 9, followed by a zero
    // previous-tag size.
    Bytes flv = Concat({Str("FLV"), {0x01, 0x01}, BE32(9), BE32(0)});
    for (int t = 0; t < tags; ++t) {
        Append(flv, {0x09, uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
        Append(flv, {0, 0, uint8_t(t), 0, 0, 0, 0});
        for (uint32_t i = 0; i < size; ++i) flv.push_back(uint8_t(0x22 + (i * 7 + t) % 200));
        Append(flv, BE32(size + 11));
    }
    return flv;
}

}  // namespace siltra::test

namespace siltra::test {

void AddMovieSamples(std::vector<FormatSample>& all) {
    static const std::vector<FormatSample> made = [] {
        std::vector<FormatSample> samples;
        auto add = [&](std::string name, std::string row, Bytes file, Bytes broken) {
            FormatSample s;
            s.name = std::move(name);
            s.savedAs = row;
            s.row = std::move(row);
            s.find = file;
            s.file = std::move(file);
            s.broken = std::move(broken);
            samples.push_back(std::move(s));
        };
        auto replaced = [](Bytes b, std::string_view what, std::string_view with) {
            const auto at = std::search(b.begin(), b.end(), what.begin(), what.end());
            // This overwrites in place without changing the length; a buffer without `what` comes
            // back unchanged.
            if (at != b.end()) std::copy(with.begin(), with.end(), at);
            return b;
        };
        // A movie atom that holds no movie: not reported inside another input.
        const Bytes mov = EncodeMovie("mov", "mjpeg", 3);
        add("QuickTime", "mov", mov, replaced(mov, "mvhd", "zzzz"));
        // Cut where a pack ends, before 10,000 bytes: too short to count.
        const Bytes mpeg = EncodeMovie("mpeg", "mpeg1video", 12);
        add("MPEG program stream", "mpg", mpeg, Head(mpeg, 8'192));
        samples.back().oncePerBuffer = true;
        // A RIFF size past any buffer.
        const Bytes avi = EncodeMovie("avi", "mpeg4", 3);
        Bytes avi2 = avi;
        // Byte 7 is the high byte of the little-endian RIFF size, so the size becomes at least
        // 0x7F000000.
        avi2[7] = 0x7F;
        add("AVI", "avi", avi, avi2);
        // The first tag's trailer damaged: the walk ends before it.
        const Bytes flv = EncodeMovie("flv", "flv", 3);
        Bytes flv2 = flv;
        if (flv2.size() > 30) {
            // The 9-byte header and the first 4-byte trailer take 13 bytes and the tag header 11
            // more; the data size is read from bytes 14 to 16, and the XOR hits the low byte of
            // the first tag's trailer.
            const size_t firstTrailer = 13 + 11 + ((size_t(flv2[14]) << 16) | (size_t(flv2[15]) << 8) | flv2[16]);
            if (firstTrailer + 3 < flv2.size()) flv2[firstTrailer + 3] ^= 0x55;
        }
        add("FLV", "flv", flv, flv2);
        // A declared length shorter than the header.
        Bytes swf2 = MakeSWF(3);
        // Bytes 4 and 5 are the low half of the length; the high half is zero for this small
        // movie, so the length reads 6.
        swf2[4] = 6, swf2[5] = 0;
        add("SWF", "swf", MakeSWF(3), swf2);
        // Compressed: found as the movie it holds. Broken: cut inside its stream.
        const Bytes cws = MakeSWF(40, true);
        add("compressed SWF", "swf", cws, Head(cws, cws.size() / 2));
        samples.back().find = MakeSWF(40);
        // A header object whose size runs past any buffer, and no index: nothing to measure.
        const Bytes asf = EncodeMovie("asf", "wmv2", 3);
        Bytes asf2 = Head(asf, 1'500);
        // Byte 23 is the high byte of the header object's 64-bit little-endian size, which follows
        // its 16-byte identifier.
        if (asf2.size() > 24) asf2[23] = 0x7F;
        add("Windows Media", "wmv", asf, asf2);
        return samples;
    }();
    all.insert(all.end(), made.begin(), made.end());
}

}  // namespace siltra::test
