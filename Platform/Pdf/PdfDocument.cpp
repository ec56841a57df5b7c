#include "Platform/Pdf/PdfDocument.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>

#include <climits>
#include <mutex>
#include <set>

namespace quarn {
namespace {

void silencePoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

constexpr int kMaxFormDepth = 8;

// Decoded bytes of a page's content streams and of the form XObjects they
// may draw, each stream counted once, up to no more than `limit` + 1.
class ContentMeter {
public:
    explicit ContentMeter(std::size_t limit) : limit_(limit) {}

    bool over() const { return total_ > limit_; }

    // Adds `object` when it is a stream, or each stream of an array.
    void addContents(const Object& object) {
        if (object.isArray()) {
            for (int i = 0; i < object.arrayGetLength() && !over(); ++i) addStream(object.arrayGet(i));
        } else {
            addStream(object.copy());
        }
    }

    // Adds every form XObject of `resources`, and those of their own
    // resources, to kMaxFormDepth levels.
    void addForms(Dict* resources, int depth) {
        if (!resources || depth > kMaxFormDepth) return;
        Object xobjects = resources->lookup("XObject");
        if (!xobjects.isDict()) return;
        for (int i = 0; i < xobjects.dictGetLength() && !over(); ++i) {
            const Object& ref = xobjects.dictGetValNF(i);
            if (ref.isRef() && !seen_.insert(ref.getRef()).second) continue;
            Object form = xobjects.dictGetVal(i);
            if (!form.isStream() || !form.streamGetDict()->lookup("Subtype").isName("Form")) continue;
            Object inner = form.streamGetDict()->lookup("Resources");
            addStream(std::move(form));
            if (inner.isDict()) addForms(inner.getDict(), depth + 1);
        }
    }

private:
    void addStream(Object object) {
        if (!object.isStream() || over()) return;
        Stream* stream = object.getStream();
        stream->reset();
        unsigned char buffer[1 << 16];
        while (!over()) {
            const int got = stream->doGetChars(static_cast<int>(sizeof buffer), buffer);
            if (got <= 0) break;
            total_ += static_cast<std::size_t>(got);
        }
        stream->close();
    }

    const std::size_t limit_;
    std::size_t total_ = 0;
    std::set<Ref> seen_;
};

}  // namespace

PdfDocument::PdfDocument(std::string bytes, std::unique_ptr<poppler::document> document)
    : bytes_(std::move(bytes)), document_(std::move(document)) {}

PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::load(std::string bytes) {
    silencePoppler();
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    // Poppler reads from the buffer in place for the document's whole life,
    // so it is handed the bytes only once they sit in their final home.
    std::unique_ptr<PdfDocument> result(new PdfDocument(std::move(bytes), nullptr));
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
        result->bytes_.data(), static_cast<int>(result->bytes_.size())));
    if (!document || document->is_locked()) return nullptr;
    result->document_ = std::move(document);
    // The core document takes the stream; the stream only points at bytes_.
    auto core = std::make_unique<PDFDoc>(new MemStream(result->bytes_.data(), 0,
                                                       static_cast<Goffset>(result->bytes_.size()), Object(objNull)));
    if (core->isOk()) result->core_ = std::move(core);
    return result;
}

int PdfDocument::pageCount() const { return document_->pages(); }

std::unique_ptr<PdfPage> PdfDocument::page(int index) const {
    std::unique_ptr<poppler::page> page(document_->create_page(index));
    if (!page) return nullptr;
    return std::make_unique<PdfPage>(std::move(page));
}

bool PdfDocument::contentFits(int index, std::size_t limit) const {
    if (!core_) return false;
    if (index < 0 || index >= core_->getNumPages()) return true;
    Page* page = core_->getPage(index + 1);
    if (!page) return true;  // poppler-cpp will not fetch it either: nothing is parsed
    ContentMeter meter(limit);
    meter.addContents(page->getContents());
    meter.addForms(page->getResourceDict(), 0);
    return !meter.over();
}

PdfPage::PdfPage(std::unique_ptr<poppler::page> page) : page_(std::move(page)) {}
PdfPage::~PdfPage() = default;

std::string PdfPage::text() const {
    poppler::byte_array utf8 =
        page_->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string text(utf8.begin(), utf8.end());
    if (!text.empty() && text.back() == '\f') text.pop_back();
    return text;
}

PdfSize PdfPage::mediaBoxSize() const {
    poppler::rectf box = page_->page_rect(poppler::media_box);
    return {box.width(), box.height()};
}

std::optional<Bitmap> PdfPage::render(int width, int height) const {
    PdfSize size = mediaBoxSize();
    if (!(size.width > 0) || !(size.height > 0)) return std::nullopt;
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    poppler::image image = renderer.render_page(page_.get(), 72.0 * width / size.width,
                                                72.0 * height / size.height, 0, 0, width, height);
    if (!image.is_valid() || image.width() < 1 || image.height() < 1) return std::nullopt;
    return bitmapFromPremultipliedARGB32(reinterpret_cast<const std::uint8_t*>(image.const_data()),
                                         image.width(), image.height(),
                                         static_cast<std::size_t>(image.bytes_per_row()));
}

}  // namespace quarn
