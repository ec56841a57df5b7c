#include "Platform/Pdf/PdfDocument.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <Lexer.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <string>

namespace quarn {
namespace {

void silencePoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

constexpr int kMaxFormDepth = 8;
// A page that draws more image pixels than this (each drawing counted), or
// more images, is not read: rendering it for recognition would take minutes.
// A page scanned at 600 dpi draws about 34 million pixels once.
constexpr double kMaxDrawnImagePixels = 200e6;
constexpr int kMaxImageDraws = 10'000;

// The work of drawing a page, counted as drawn: the decoded bytes of its
// content streams and of its annotations' appearance streams, plus, for each
// "Do" that draws a form XObject, the form's own work (forms drawn in forms
// included, to kMaxFormDepth levels), and for each that draws an image, its
// pixels. Counting stops once past a bound.
class DrawMeter {
public:
    DrawMeter(XRef* xref, std::size_t limit) : xref_(xref), limit_(limit) {}

    bool over() const {
        return bytes_ > static_cast<double>(limit_) || imagePixels_ > kMaxDrawnImagePixels ||
               imageDraws_ > kMaxImageDraws;
    }

    // Adds a page's content: a stream or an array of streams, drawn with
    // `resources`.
    void addContents(Object contents, Dict* resources) {
        bytes_ += decodedBytes(contents);
        if (!over()) draws(contents, resources, 0);
    }

    // Adds the normal appearance stream of each annotation in `annots`.
    void addAnnotations(const Object& annots) {
        if (!annots.isArray()) return;
        for (int i = 0; i < annots.arrayGetLength() && !over(); ++i) {
            Object annot = annots.arrayGet(i);
            if (!annot.isDict()) continue;
            Object normal = annot.dictLookup("AP").isDict() ? annot.dictLookup("AP").dictLookup("N") : Object();
            if (normal.isStream()) {
                addForm(std::move(normal));
            } else if (normal.isDict()) {  // one appearance per state
                for (int j = 0; j < normal.dictGetLength() && !over(); ++j) addForm(normal.dictGetVal(j));
            }
        }
    }

private:
    // The decoded bytes of a stream, or of each stream of an array, reading
    // no further than the bound.
    double decodedBytes(const Object& object) {
        if (object.isArray()) {
            double total = 0;
            for (int i = 0; i < object.arrayGetLength() && bytes_ + total <= limit_; ++i) {
                total += decodedBytes(object.arrayGet(i));
            }
            return total;
        }
        if (!object.isStream()) return 0;
        Stream* stream = object.getStream();
        stream->reset();
        unsigned char buffer[1 << 16];
        double total = 0;
        while (bytes_ + total <= limit_) {
            const int got = stream->doGetChars(static_cast<int>(sizeof buffer), buffer);
            if (got <= 0) break;
            total += got;
        }
        stream->close();
        return total;
    }

    // Adds the work of an appearance stream drawn once.
    void addForm(Object form) {
        if (!form.isStream()) return;
        bytes_ += formWork(form, Ref::INVALID(), nullptr, 0);
    }

    // The bytes one drawing of `form` costs, remembered per object. A form
    // without resources of its own draws with `outer`'s.
    double formWork(Object& form, Ref ref, Dict* outer, int depth) {
        if (ref != Ref::INVALID()) {
            auto known = formWork_.find(ref);
            if (known != formWork_.end()) return known->second;
            formWork_[ref] = kTooMuch;  // a form that draws itself never ends
        }
        if (depth > kMaxFormDepth) return kTooMuch;
        const double before = bytes_;
        bytes_ += decodedBytes(form);
        Object inner = form.streamGetDict()->lookup("Resources");
        if (!over()) draws(form, inner.isDict() ? inner.getDict() : outer, depth + 1);
        const double work = bytes_ - before;
        bytes_ = before;
        if (ref != Ref::INVALID()) formWork_[ref] = work;
        return work;
    }

    // Adds what each "Do" of `contents` draws.
    void draws(Object& contents, Dict* resources, int depth) {
        Object xobjects = resources ? resources->lookup("XObject") : Object();
        if (!xobjects.isDict()) return;
        Lexer lexer(xref_, &contents);
        std::string name;
        // Malformed tokens are passed over, as the renderer does.
        for (Object token = lexer.getObj(); !token.isEOF() && !over(); token = lexer.getObj()) {
            if (token.isName()) {
                name = token.getName();
            } else if (token.isCmd("Do") && !name.empty()) {
                drawXObject(xobjects, name, resources, depth);
            }
        }
    }

    void drawXObject(const Object& xobjects, const std::string& name, Dict* resources, int depth) {
        const Object& reference = xobjects.dictLookupNF(name.c_str());
        Object xobject = xobjects.dictLookup(name.c_str());
        if (!xobject.isStream()) return;
        Dict* dict = xobject.streamGetDict();
        Object subtype = dict->lookup("Subtype");
        if (subtype.isName("Form")) {
            bytes_ += formWork(xobject, reference.isRef() ? reference.getRef() : Ref::INVALID(), resources, depth);
        } else if (subtype.isName("Image")) {
            Object width = dict->lookup("Width"), height = dict->lookup("Height");
            if (width.isNum() && height.isNum()) imagePixels_ += std::max(0.0, width.getNum()) * std::max(0.0, height.getNum());
            ++imageDraws_;
        }
    }

    static constexpr double kTooMuch = 1e300;

    XRef* const xref_;
    const std::size_t limit_;
    double bytes_ = 0;
    double imagePixels_ = 0;
    int imageDraws_ = 0;
    std::map<Ref, double> formWork_;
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
    DrawMeter meter(core_->getXRef(), limit);
    meter.addContents(page->getContents(), page->getResourceDict());
    if (!meter.over()) meter.addAnnotations(page->getAnnotsObject());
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
