// Carries a camera raw file's metadata (Exif and colour profile) onto a JPEG
// preview found inside it. Only metadata segments are written; the preview's
// compressed image data is kept as found.
#include <exiv2/exiv2.hpp>

#include <mutex>

#include "extractors/media/jpeg.h"

namespace siltra {

Bytes TransferMetaInfo(const std::string& path, ByteView jpeg) {
    Bytes unchanged(jpeg.data(), jpeg.data() + jpeg.size());
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
    try {
        auto source = Exiv2::ImageFactory::open(path);
        if (!source.get()) return unchanged;
        source->readMetadata();
        Exiv2::ExifData exif = source->exifData();
        if (exif.empty()) return unchanged;
        // Tags that point into the raw file's own image data mean nothing in the preview.
        for (auto it = exif.begin(); it != exif.end();) {
            const std::string group = it->groupName();
            if (group != "Image" && group != "Photo" && group != "GPSInfo" && group != "Iop")
                it = exif.erase(it);
            else if (it->key() == "Exif.Image.StripOffsets" || it->key() == "Exif.Image.StripByteCounts" ||
                     it->key() == "Exif.Image.TileOffsets" || it->key() == "Exif.Image.TileByteCounts" ||
                     it->key() == "Exif.Image.SubIFDs" || it->key() == "Exif.Photo.MakerNote")
                it = exif.erase(it);
            else
                ++it;
        }
        auto target = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
        if (!target.get()) return unchanged;
        target->readMetadata();
        target->setExifData(exif);
        if (source->iccProfileDefined()) {
            Exiv2::DataBuf icc(source->iccProfile()->pData_, source->iccProfile()->size_);
            target->setIccProfile(icc);
        }
        target->writeMetadata();
        Exiv2::BasicIo& io = target->io();
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
        if (buf.size_ <= 0) return unchanged;
        return Bytes(buf.pData_, buf.pData_ + buf.size_);
    } catch (const std::exception&) {
        return unchanged;
    }
}

}  // namespace siltra
