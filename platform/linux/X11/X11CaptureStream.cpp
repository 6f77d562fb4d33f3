#include "platform/linux/X11/X11CaptureStream.h"

#include "platform/linux/X11/X11Connection.h"
#include "platform/linux/X11/X11DisplayListing.h"
#include "platform/linux/X11/X11ScreenImageCapture.h"
#include "platform/Runtime/Reaper.h"
#include "platform/Video/PixelBufferPool.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kestrune {

namespace {

// A pixel buffer in a shared-memory segment that the X server writes into with XShmGetImage.
// The segment is marked for removal at once, so it disappears when the last user detaches it; the
// server's attachment ends when the capture's connection closes.
class ShmPixelBuffer final : public PixelBuffer {
public:
    static std::unique_ptr<ShmPixelBuffer> create(Display* display, Visual* visual, int depth, int width,
                                                  int height) {
        auto buffer = std::unique_ptr<ShmPixelBuffer>(new ShmPixelBuffer());
        buffer->image_ = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                         &buffer->info_, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height));
        if (!buffer->image_) return nullptr;
        if (buffer->image_->bits_per_pixel != 32) return nullptr;
        const std::size_t size = static_cast<std::size_t>(buffer->image_->bytes_per_line) *
                                 static_cast<std::size_t>(height);
        buffer->info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (buffer->info_.shmid < 0) return nullptr;
        void* address = shmat(buffer->info_.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(buffer->info_.shmid, IPC_RMID, nullptr);
            buffer->info_.shmid = -1;
            return nullptr;
        }
        buffer->info_.shmaddr = static_cast<char*>(address);
        buffer->image_->data = buffer->info_.shmaddr;
        buffer->info_.readOnly = False;
        bool attached = false;
        {
            X11ErrorTrap trap(display);
            attached = XShmAttach(display, &buffer->info_) && !trap.failed();
        }
        shmctl(buffer->info_.shmid, IPC_RMID, nullptr);
        if (!attached) return nullptr;
        buffer->setMemory(reinterpret_cast<uint8_t*>(buffer->info_.shmaddr), width, height,
                          buffer->image_->bytes_per_line);
        return buffer;
    }

    ~ShmPixelBuffer() override {
        if (info_.shmaddr) shmdt(info_.shmaddr);
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
    }

    XImage* image() const { return image_; }

private:
    ShmPixelBuffer() { std::memset(&info_, 0, sizeof info_); info_.shmid = -1; }
    XImage* image_ = nullptr;
    XShmSegmentInfo info_;
};

bool intersects(const XRectangle& r, const DisplayDescription& d) {
    return r.x < d.x + d.width && d.x < r.x + static_cast<int>(r.width) && r.y < d.y + d.height &&
           d.y < r.y + static_cast<int>(r.height);
}

// Rows of the picture, [top, bottom), that damage has touched; empty while top >= bottom.
struct RowSpan {
    int top = std::numeric_limits<int>::max();
    int bottom = std::numeric_limits<int>::min();

    void add(int from, int to) {
        top = std::min(top, from);
        bottom = std::max(bottom, to);
    }
    void add(const RowSpan& other) {
        if (other.top < other.bottom) add(other.top, other.bottom);
    }
};

}  // namespace

struct X11CaptureStream::Impl {
    ~Impl() {
        pool.reset();  // the pool's buffers go before the connection that attached them
        if (wakeFd >= 0) close(wakeFd);
    }

    std::unique_ptr<X11Connection> connection;
    // Pictures are the `rect` of `source`: the root window, or a window's composite pixmap.
    Drawable source = 0;
    DisplayDescription rect;
    Pixmap windowPixmap = 0;  // the composite pixmap of a captured window (freed at the end)
    Window redirected = 0;    // the captured window, redirected for XComposite
    double interval = 1.0 / 30;
    bool haveDamage = false;
    int damageEventBase = 0;
    Damage damage = 0;
    XserverRegion region = 0;
    std::unique_ptr<PixelBufferPool> pool;
    Clock clock;
    std::function<void(const ScreenSample&)> onSample;
    std::function<void(std::string_view)> onStopped;
    std::atomic<bool> stopping{false};
    int wakeFd = -1;
};

X11CaptureStream::X11CaptureStream(std::string displayName, Clock clock, bool sharedMemory)
    : displayName_(std::move(displayName)), clock_(std::move(clock)), allowSharedMemory_(sharedMemory) {}

X11CaptureStream::~X11CaptureStream() {
    stop();
}

void X11CaptureStream::captureWindow(uint64_t window) {
    std::lock_guard lifecycle(lifecycle_);
    window_ = window;
}

void X11CaptureStream::start(const ScreenCaptureSettings& settings) {
    std::lock_guard lifecycle(lifecycle_);
    if (started_) throw ScreenCaptureError("capture stream already started");
    started_ = true;
    if (stopped_) return;  // stopped before it started: it stays stopped

    auto impl = std::make_shared<Impl>();
    impl->clock = clock_;
    impl->onSample = onSample;
    impl->onStopped = onStopped;
    impl->connection = X11Connection::open(displayName_);
    if (!impl->connection) throw ScreenCaptureError("cannot open the X display");
    Display* display = impl->connection->display();
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    int depth = DefaultDepth(display, screen);
    impl->source = impl->connection->root();
    Drawable damaged = impl->connection->root();

    if (window_ != 0) {
        const auto window = static_cast<Window>(window_);
        XWindowAttributes attributes{};
        {
            X11ErrorTrap trap(display);
            if (!XGetWindowAttributes(display, window, &attributes) || trap.failed()) {
                throw ScreenCaptureError("window " + std::to_string(window_) + " not found");
            }
        }
        if (attributes.map_state != IsViewable) {
            throw ScreenCaptureError("window " + std::to_string(window_) + " is not shown");
        }
        int compositeEvent = 0, compositeError = 0;
        if (XCompositeQueryExtension(display, &compositeEvent, &compositeError)) {
            // The window's own pixels, whatever covers it: redirect it (the server keeps showing it) and read
            // the pixmap that holds its contents.
            X11ErrorTrap trap(display);
            XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
            const Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
            if (trap.failed()) {
                if (pixmap) XFreePixmap(display, pixmap);
                XCompositeUnredirectWindow(display, window, CompositeRedirectAutomatic);
                throw ScreenCaptureError("window " + std::to_string(window_) + " cannot be redirected");
            }
            impl->redirected = window;
            impl->windowPixmap = pixmap;
            impl->source = pixmap;
            damaged = window;
            visual = attributes.visual;
            depth = attributes.depth;
            impl->rect = DisplayDescription{};
            impl->rect.width = attributes.width;
            impl->rect.height = attributes.height;
            composite_ = true;
        } else {
            // The window's rectangle of the root window, cut to the screen.
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display, window, impl->connection->root(), 0, 0, &x, &y, &child);
            const int right = std::min(x + attributes.width, DisplayWidth(display, screen));
            const int bottom = std::min(y + attributes.height, DisplayHeight(display, screen));
            x = std::max(x, 0);
            y = std::max(y, 0);
            if (right <= x || bottom <= y) {
                throw ScreenCaptureError("window " + std::to_string(window_) + " is off the screen");
            }
            impl->rect = DisplayDescription{};
            impl->rect.x = x;
            impl->rect.y = y;
            impl->rect.width = right - x;
            impl->rect.height = bottom - y;
        }
        impl->rect.name = "window " + std::to_string(window_);
    } else {
        const auto displays = X11DisplayListing::list(*impl->connection);
        const DisplayDescription* chosen = findDisplay(displays, settings.displayId);
        if (!chosen) throw ScreenCaptureError("display " + std::to_string(settings.displayId) + " not found");
        impl->rect = *chosen;
    }
    impl->interval = 1.0 / std::clamp(settings.fps, 1, 240);

    if (depth != 24 && depth != 32) {
        throw ScreenCaptureError("unsupported screen depth " + std::to_string(depth));
    }
    const int width = impl->rect.width;
    const int height = impl->rect.height;

    // Shared memory when the server can attach our segments (same host and IPC namespace).
    bool shm = false;
    std::unique_ptr<ShmPixelBuffer> probe;
    if (allowSharedMemory_ && XShmQueryExtension(display)) {
        probe = ShmPixelBuffer::create(display, visual, depth, width, height);
        if (probe) {
            X11ErrorTrap trap(display);
            shm = XShmGetImage(display, impl->source, probe->image(), impl->rect.x, impl->rect.y, AllPlanes) &&
                  !trap.failed();
        }
    }
    if (shm) {
        // The probe's segment is attached already: it becomes the pool's first buffer.
        auto first = std::make_shared<std::unique_ptr<ShmPixelBuffer>>(std::move(probe));
        impl->pool = std::make_unique<PixelBufferPool>(
            [display, visual, depth, width, height, first]() -> std::unique_ptr<PixelBuffer> {
                if (*first) return std::move(*first);
                return ShmPixelBuffer::create(display, visual, depth, width, height);
            },
            poolCapacity);
    } else {
        probe.reset();
        HeapPixelBuffer test(width, height);
        if (!X11ScreenImageCapture::read(*impl->connection, impl->source, impl->rect, test)) {
            throw ScreenCaptureError(window_ != 0 ? "cannot read " + impl->rect.name
                                                  : "cannot read display " + std::to_string(settings.displayId));
        }
        impl->pool = std::make_unique<PixelBufferPool>(
            [width, height]() -> std::unique_ptr<PixelBuffer> { return std::make_unique<HeapPixelBuffer>(width, height); },
            poolCapacity);
    }
    sharedMemory_ = shm;

    int errorBase = 0;
    impl->haveDamage = XDamageQueryExtension(display, &impl->damageEventBase, &errorBase);
    if (impl->haveDamage) {
        int fixesEvent = 0, fixesError = 0;
        if (!XFixesQueryExtension(display, &fixesEvent, &fixesError)) impl->haveDamage = false;
    }
    if (impl->haveDamage) {
        impl->damage = XDamageCreate(display, damaged, XDamageReportNonEmpty);
        impl->region = XFixesCreateRegion(display, nullptr, 0);
    }
    XFlush(display);

    impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd < 0) throw ScreenCaptureError(std::string("eventfd: ") + std::strerror(errno));
    impl_ = impl;
    thread_ = std::thread([impl] { run(impl); });
}

void X11CaptureStream::stop() {
    std::thread ending;
    {
        std::lock_guard lifecycle(lifecycle_);
        stopped_ = true;
        if (impl_) {
            impl_->stopping.store(true);
            const uint64_t one = 1;
            [[maybe_unused]] auto written = write(impl_->wakeFd, &one, sizeof one);
        }
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) {
                Reaper::handThread(std::move(thread_));  // from inside a callback: joined once the loop ends
            } else {
                ending = std::move(thread_);
            }
        }
    }
    if (ending.joinable()) ending.join();
}

void X11CaptureStream::run(const std::shared_ptr<Impl>& impl) {
    Impl& s = *impl;
    Display* display = s.connection->display();
    X11ErrorTrap trap(display);  // errors of this connection are looked at after each picture

    const double interval = s.interval;
    double lastPicture = -std::numeric_limits<double>::infinity();
    double lastSample = s.clock();
    bool dirty = true;  // the first sample is always a picture
    std::string stoppedBecause;

    // The rows damaged since the last picture, which the next picture reports as changed. Damage taken in
    // right after a picture may have come before or after it was read, so it counts for that picture
    // and for the next one (`carried`).
    RowSpan changed;
    RowSpan carried;
    std::uint64_t previousPicture = 0;
    auto takeEvent = [&](bool afterPicture) {
        XEvent event;
        XNextEvent(display, &event);
        if (!s.haveDamage || event.type != s.damageEventBase + XDamageNotify) return;
        XDamageSubtract(display, s.damage, None, s.region);
        int count = 0;
        XRectangle bounds;
        XRectangle* rects = XFixesFetchRegionAndBounds(display, s.region, &count, &bounds);
        if (!rects) return;
        for (int i = 0; i < count; ++i) {
            if (!intersects(rects[i], s.rect)) continue;
            dirty = true;
            const int top = std::max(0, rects[i].y - s.rect.y);
            const int bottom = std::min(s.rect.height, rects[i].y + static_cast<int>(rects[i].height) - s.rect.y);
            changed.add(top, bottom);
            if (afterPicture) carried.add(top, bottom);
        }
        XFree(rects);
    };

    const int xfd = ConnectionNumber(display);
    while (!s.stopping.load()) {
        // Take in every queued event; damage inside the display's rectangle marks it dirty.
        while (XPending(display) > 0) takeEvent(false);
        if (s.connection->lost()) {
            stoppedBecause = "connection to the X server lost";
            break;
        }
        if (!s.haveDamage) dirty = true;

        const double now = s.clock();
        if (dirty && now >= lastPicture + interval) {
            auto buffer = s.pool->acquire();
            if (!buffer) {
                lastPicture = now;  // every buffer is held downstream: skip this picture, try next interval
            } else {
                bool ok;
                const double taken = s.clock();
                if (auto* shm = dynamic_cast<ShmPixelBuffer*>(buffer.get())) {
                    ok = XShmGetImage(display, s.source, shm->image(), s.rect.x, s.rect.y, AllPlanes);
                } else {
                    ok = X11ScreenImageCapture::read(*s.connection, s.source, s.rect, *buffer);
                }
                if (!ok || trap.errorCode() != 0 || s.connection->lost()) {
                    stoppedBecause = s.connection->lost()
                                         ? "connection to the X server lost"
                                         : (s.redirected ? s.rect.name
                                                         : "display " + std::to_string(s.rect.id)) +
                                               " can no longer be read";
                    break;
                }
                dirty = false;
                // The picture's reply came after every event the server sent before reading it: the damage
                // queued by then is all the damage this picture can show.
                for (int queued = XEventsQueued(display, QueuedAlready); queued > 0; --queued) takeEvent(true);
                ChangedRows rows;
                rows.picture = ChangedRows::nextPicture();
                if (s.haveDamage && previousPicture != 0) {
                    rows.since = previousPicture;
                    if (changed.top < changed.bottom) {
                        rows.top = changed.top;
                        rows.bottom = changed.bottom;
                    }
                }
                buffer->setChangedRows(rows);
                previousPicture = rows.picture;
                changed = RowSpan{};
                changed.add(carried);
                carried = RowSpan{};
                dirty = changed.top < changed.bottom;
                // Keep to the frame grid while pictures come back to back, so wake-up delays do not add up;
                // after a pause, the grid starts again from this picture.
                lastPicture = taken < lastPicture + 2 * interval ? lastPicture + interval : taken;
                lastSample = taken;
                if (s.onSample) s.onSample(ScreenSample{ScreenSampleStatus::complete, std::move(buffer), taken});
            }
        } else if (!dirty && now >= lastSample + interval) {
            // A late wake-up (a stalled thread) does not make up for the missed idle samples.
            lastSample = now - lastSample > 2 * interval ? now : lastSample + interval;
            if (s.onSample) s.onSample(ScreenSample{ScreenSampleStatus::idle, nullptr, now});
        }
        if (s.stopping.load()) break;

        const double deadline = dirty ? lastPicture + interval : lastSample + interval;
        XFlush(display);
        if (XPending(display) > 0) continue;
        const double wait = std::max(0.0, deadline - s.clock());
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(wait);
        timeout.tv_nsec = static_cast<long>((wait - static_cast<double>(timeout.tv_sec)) * 1e9);
        pollfd fds[2] = {{xfd, POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
        if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) {
            stoppedBecause = std::string("poll: ") + std::strerror(errno);
            break;
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) {
            XSync(display, False);  // lets Xlib notice the broken connection
        }
    }
    trap.clear();
    if (!stoppedBecause.empty() && !s.stopping.load() && s.onStopped) s.onStopped(stoppedBecause);
    if (!s.connection->lost()) {
        if (s.damage) XDamageDestroy(display, s.damage);
        if (s.region) XFixesDestroyRegion(display, s.region);
        if (s.windowPixmap) XFreePixmap(display, s.windowPixmap);
        if (s.redirected) XCompositeUnredirectWindow(display, s.redirected, CompositeRedirectAutomatic);
        XSync(display, False);
        trap.clear();  // the window may be gone by now
    }
}

}  // namespace kestrune
