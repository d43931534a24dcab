#pragma once

#include <QByteArray>
#include <QImage>
#include <memory>
#include <optional>
#include <string>

#include "common/Date.h"
#include "common/Promise.h"

namespace mnemix {

// An image shared through the backend's object storage: uploaded from PNG
// bytes, or read back from its download address. The stored name holds
// the account's uid, never its e-mail address, since the address goes into
// public links. Main thread only; the caller keeps it until a promise
// settled.
class SharedImage : public std::enable_shared_from_this<SharedImage> {
public:
    static constexpr char folder[] = "imagesSharedByUser";

    SharedImage(QByteArray pngData, Date date);
    SharedImage(std::string url, std::optional<Date> date);

    std::optional<QByteArray> pngData;
    std::optional<std::string> downloadURL;
    std::optional<Date> frameDate;
    // "<uid>/<UUID>.png" below the folder, after an upload.
    std::optional<std::string> fileName;

    // Stores the PNG and fulfils with this image, its address and name
    // filled in. Rejected with the storage's error (the fields unchanged),
    // and at once, storing nothing, when the backend cannot share publicly.
    Promise<std::shared_ptr<SharedImage>> upload();
    // The image at `downloadURL`; only https addresses (http only to this
    // machine) are read.
    Promise<QImage> loadImage() const;
};

}  // namespace mnemix
