/*
 * Carries text and pictures between the desktop's pasteboard and the phone. Reads look at the
 * offered types first and then fetch a single one; writes offer the same content under several
 * types. A timer on a serial queue compares change counts and passes new content to the text
 * callback or, failing that, to the image handler. Our own writes are kept from coming back by the
 * recorded change count and, for text, also by comparison with the last text written. Where
 * writeMutex_ and lock_ are both needed, writeMutex_ is taken first; keep that order, or a write
 * and a check can deadlock.
 */
#include "platform/Clipboard/ClipboardSync.h"

#include "platform/Image/JpegCodec.h"
#include "platform/Image/PngCodec.h"

#include <algorithm>

namespace kestrune {

namespace {

bool offers(const std::vector<std::string>& types, std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

std::string latin1ToUtf8(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const uint8_t byte : bytes) {
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            // A Latin-1 byte is its own code point, so 0xE9 becomes C3 A9. Text can thus double in
            // length.
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

// The text in Latin-1, or nothing when it holds a character Latin-1 lacks (or is not UTF-8).
std::optional<std::vector<uint8_t>> utf8ToLatin1(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte < 0x80) {
            out.push_back(byte);
        } else if ((byte == 0xC2 || byte == 0xC3) && i + 1 < text.size() &&
                   (static_cast<uint8_t>(text[i + 1]) & 0xC0) == 0x80) {
            // Only the lead bytes C2 and C3 encode U+0080 to U+00FF: C3 A9 gives (3 << 6) | 0x29 =
            // 0xE9.
            out.push_back(static_cast<uint8_t>(((byte & 0x03) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3F)));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::shared_ptr<const std::vector<uint8_t>> shared(std::vector<uint8_t> bytes) {
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

}  // namespace

ClipboardSync::ClipboardSync(std::shared_ptr<Pasteboard> pasteboard, double watchIntervalSeconds)
    : pasteboard_(std::move(pasteboard)), interval_(watchIntervalSeconds) {
    // Content already on the clipboard at construction counts as seen, so the first check does not
    // report it.
    lastChangeCount_ = pasteboard_->changeCount();
}

ClipboardSync::~ClipboardSync() {
    std::lock_guard watch(watchMutex_);
    if (timer_) timer_->cancel();
    // The last owner may let go inside a check on the watch's own queue.
    if (queue_) SerialQueue::release(queue_);
}

std::variant<std::string, ClipboardSkipReason> ClipboardSync::readText() {
    // Used as it stands when the pasteboard gives no type list.
    std::string type(utf8TextTypes[0]);
    if (const auto types = pasteboard_->types()) {
        // The presence of the type is enough, and testing it before the read means concealed
        // content is not fetched.
        if (offers(*types, concealedType)) return ClipboardSkipReason::secret;
        type.clear();
        for (const auto candidate : utf8TextTypes) {
            if (offers(*types, candidate)) {
                type = candidate;
                break;
            }
        }
        if (type.empty() && offers(*types, latin1TextType)) type = latin1TextType;
        if (type.empty()) return ClipboardSkipReason::unsupported;
    }
    auto read = pasteboard_->read(type, maxTextBytes);
    // Reported as unsupported, not empty, which also lets check go on to look for a picture.
    if (read.outcome == PasteboardRead::Outcome::tooLarge) return ClipboardSkipReason::unsupported;
    if (read.outcome != PasteboardRead::Outcome::ok || read.bytes.empty()) return ClipboardSkipReason::empty;
    std::string text = type == latin1TextType ? latin1ToUtf8(read.bytes)
                                              : std::string(read.bytes.begin(), read.bytes.end());
    // The read limit applied to the raw bytes; 200,000 accented Latin-1 characters grow to 400,000
    // bytes here and are refused.
    if (text.size() > maxTextBytes) return ClipboardSkipReason::unsupported;
    std::lock_guard lock(lock_);
    // The pushed text stays remembered until the next writeText; writing a picture does not clear
    // it.
    if (lastPushedText_ && *lastPushedText_ == text) return ClipboardSkipReason::echo;
    return text;
}

std::variant<ClipboardImage, ClipboardSkipReason> ClipboardSync::readImage() {
    const auto types = pasteboard_->types();
    if (!types) return ClipboardSkipReason::empty;
    if (offers(*types, concealedType)) return ClipboardSkipReason::secret;
    std::string type;
    if (offers(*types, pngType)) {
        type = pngType;
    } else if (offers(*types, jpegType)) {
        type = jpegType;
    } else {
        return ClipboardSkipReason::unsupported;
    }
    // The limit is far above ClipboardImage::maxBytes because normalizing can shrink a large
    // picture until it fits.
    auto read = pasteboard_->read(type, maxImageReadBytes);
    if (read.outcome != PasteboardRead::Outcome::ok) return ClipboardSkipReason::unsupported;
    auto image = ClipboardImage::normalizing(std::move(read.bytes));
    if (!image) return ClipboardSkipReason::unsupported;
    return std::move(*image);
}

int64_t ClipboardSync::writeItems(std::vector<PasteboardItem> items) {
    std::lock_guard writing(writeMutex_);
    const int64_t count = pasteboard_->write(std::move(items));
    // Taken only after the pasteboard write, so a slow write does not hold up readText at its echo
    // test.
    std::lock_guard lock(lock_);
    lastChangeCount_ = count;
    return count;
}

void ClipboardSync::writeText(const std::string& text) {
    // Recorded before the write: a read that sees the new content already knows it is the phone's.
    {
        std::lock_guard lock(lock_);
        lastPushedText_ = text;
    }
    auto utf8 = shared(std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<PasteboardItem> items;
    // Both types share one buffer; the text is not copied for each.
    for (const auto type : utf8TextTypes) items.push_back({std::string(type), utf8});
    // Left out when a single character does not fit Latin-1, rather than offering altered text.
    if (auto latin1 = utf8ToLatin1(text)) items.push_back({std::string(latin1TextType), shared(std::move(*latin1))});
    writeItems(std::move(items));
}

// No copy is kept for comparison as with text: only the change count recorded by writeItems stops
// the watch from reporting this picture.
void ClipboardSync::writeImage(const ClipboardImage& image) {
    std::vector<PasteboardItem> items;
    if (image.kind == ClipboardImage::Kind::jpeg) {
        items.push_back({std::string(jpegType), shared(image.data)});
        // Many programs paste only PNG: when the JPEG decodes, it is offered as PNG too.
        if (auto decoded = JpegCodec::decode(image.data, ClipboardImage::maxPixels)) {
            if (auto png = PngCodec::encode(*decoded)) items.push_back({std::string(pngType), shared(std::move(*png))});
        }
    } else {
        items.push_back({std::string(pngType), shared(image.data)});
    }
    writeItems(std::move(items));
}

void ClipboardSync::setImageHandler(std::function<void(const ClipboardImage&)> handler) {
    std::lock_guard lock(lock_);
    imageHandler_ = std::move(handler);
}

void ClipboardSync::startWatch(std::function<void(const std::string&)> onLocalChange) {
    std::lock_guard watch(watchMutex_);
    if (timer_) timer_->cancel();
    timer_.reset();
    // A check may be waiting for a slow clipboard owner: the old queue ends in the background.
    if (queue_) SerialQueue::releaseInBackground(queue_);
    queue_ = std::make_unique<SerialQueue>("com.kestrune.clipboard");
    // The locked pointer keeps the object alive for the length of one check; once the object is
    // gone, a late tick does nothing.
    timer_ = queue_->every(interval_, [weak = weak_from_this(), onLocalChange = std::move(onLocalChange)] {
        if (auto self = weak.lock()) self->check(onLocalChange);
    });
}

// The queue stays until the next startWatch or the destructor releases it.
void ClipboardSync::stopWatch() {
    std::lock_guard watch(watchMutex_);
    if (timer_) timer_->cancel();
    timer_.reset();
}

void ClipboardSync::check(const std::function<void(const std::string&)>& onLocalChange) {
    {
        std::lock_guard writing(writeMutex_);
        const int64_t count = pasteboard_->changeCount();
        std::lock_guard lock(lock_);
        // The new count is stored before reading, so each change is tried once: if the read yields
        // nothing, there is no retry until the count moves again. Going from 7 to 9 between two
        // checks gives one report, of the latest content. Both locks end with this block, as the
        // read may be slow and readText takes lock_ itself.
        if (std::exchange(lastChangeCount_, count) == count) return;
    }
    auto text = readText();
    if (auto* changed = std::get_if<std::string>(&text)) {
        if (onLocalChange) onLocalChange(*changed);
        return;
    }
    // Secret, echo and empty end the check here; only a lack of usable text leads on to a picture.
    if (std::get<ClipboardSkipReason>(text) != ClipboardSkipReason::unsupported) return;
    std::function<void(const ClipboardImage&)> handler;
    {
        std::lock_guard lock(lock_);
        // Copied so that it runs without lock_ held and may itself call writeText or
        // setImageHandler.
        handler = imageHandler_;
    }
    if (!handler) return;
    // Fetches the type list afresh, so the concealed test is applied again should the content have
    // changed since readText.
    auto image = readImage();
    if (auto* picture = std::get_if<ClipboardImage>(&image)) handler(*picture);
}

}  // namespace kestrune
