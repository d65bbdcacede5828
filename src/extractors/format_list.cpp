// Every row Siltra has, gathered from the format families in scan order.
// A new format adds its row function here and defines it beside its reader.
#include "engine/format_table.h"

namespace siltra {

// Still images and camera raw files.
FormatRow JPEGFormat();
FormatRow TIFFFormat();
FormatRow CameraRawFormat();
FormatRow PNGFormat();
FormatRow GIFFormat();
FormatRow BMPFormat();
FormatRow EPSFormat();
FormatRow WMFFormat();
FormatRow JP2Format();
FormatRow PICTFormat();
FormatRow IconFileFormat();
FormatRow PhotoshopFormat();
FormatRow ThumbnailCacheFormat();
// Compressed streams and archives.
FormatRow FlateFormat();
FormatRow ZipFormat();
// Web, mail and text documents.
FormatRow Base64Format();
FormatRow RTFFormat();
FormatRow HTMLFormat();
FormatRow ASCIIFormat();
FormatRow WorksSuiteFormat();
FormatRow PresentationFormat();
FormatRow WordDocumentFormat();
// Movies and Flash.
FormatRow SWFFormat();
FormatRow FLVFormat();
FormatRow WMVFormat();
FormatRow AVIFormat();
FormatRow MovieFormat();
FormatRow MPEGFormat();
// PDF documents.
FormatRow PDFFormat();
// Sound.
FormatRow WAVFormat();
FormatRow MP3Format();
FormatRow AIFFFormat();
FormatRow AUFormat();
FormatRow SoundResourceFormat();
// Structured stores.
FormatRow InstallerReceiptFormat();
FormatRow PropertyListFormat();
FormatRow TextClippingFormat();
FormatRow SQLiteFormat();

const FormatTable& DefaultFormatTable() {
    static const FormatTable table = {
        JPEGFormat(),    TIFFFormat(),   CameraRawFormat(),  PNGFormat(),       GIFFormat(),
        BMPFormat(),     EPSFormat(),    WMFFormat(),        JP2Format(),       PICTFormat(),
        FlateFormat(),   ZipFormat(),    Base64Format(),     RTFFormat(),       HTMLFormat(),
        SWFFormat(),     FLVFormat(),    WMVFormat(),        AVIFormat(),       MovieFormat(),
        MPEGFormat(),    PDFFormat(),    WAVFormat(),        MP3Format(),       AIFFFormat(),
        AUFormat(),      ASCIIFormat(),  SoundResourceFormat(), PhotoshopFormat(), IconFileFormat(),
        ThumbnailCacheFormat(), WorksSuiteFormat(), PresentationFormat(),
        InstallerReceiptFormat(), PropertyListFormat(), TextClippingFormat(), SQLiteFormat(),
        WordDocumentFormat(),
    };
    return table;
}

}  // namespace siltra
