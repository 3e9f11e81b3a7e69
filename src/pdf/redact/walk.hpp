// Every object a redacted file holds, visited once, with the place a reader would say it is in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace lumadoc::pdf {

// In message order.
enum class PlaceKind {
    PageObjects,
    LinkTarget,
    Annotation,
    FormField,
    Info,
    Bookmarks,
    Metadata,
    NamedDests,
    Structure,
    PageLabels,
    JavaScript,
    Attachment,
    Other,
};

struct Place {
    PlaceKind kind = PlaceKind::Other;
    uint32_t page = 0;  // from 1; 0 when the place belongs to no page
    std::string label;  // an attachment's file name; what an object of no known place is
    // On a page the selection leaves out: what is there stays as it is, but a reference to
    // something renamed elsewhere (a link to a named destination) follows the new name.
    bool left_out = false;
};

// How a refusal names a place: "in the document information", "in annotations"...
std::string place_text(const Place& place);

// What a stream's data is, as far as redaction cares.
enum class StreamRole {
    PageContent,   // a page's own content: judged by the page's text
    Content,       // form XObjects (appearances among them), patterns, glyph procedures
    Image,         // drawing data: image samples, thumbnails, colour profiles, functions, shadings
    FontData,      // font programs, their tables and character maps
    Metadata,      // XMP under a /Metadata key
    Text,          // JavaScript (/JS) and rich text (/RC, an annotation's /Contents)
    EmbeddedFile,  // an attachment's bytes
    Other,
};

// Where a value sits: under a key of a dictionary, or at an index of an array.
struct Slot {
    mutable QPDFObjectHandle holder;  // the library's handles have no const accessors
    std::string key;  // empty in an array
    int index = 0;

    QPDFObjectHandle get() const;
    void set(QPDFObjectHandle value) const;
};

class ObjectVisitor {
public:
    virtual ~ObjectVisitor() = default;
    virtual void string(const Slot& at, const Place& place) = 0;
    // Only the names an author chooses (resource names, appearance states, named destinations, keys
    // of the document information, structure roles and classes): the format's own words (/Type,
    // /MarkInfo, /DeviceGray, the standard structure types...) are no one's data, and a keyword that
    // happens to occur in them is no match.
    virtual void name(const Slot& at, const Place& place) = 0;
    // A chosen key of the dictionary `at.holder`; the visitor may rename it (`rename_key`). A
    // resource name (`drawn_by_name`) is what content streams draw by: renaming it alone would
    // break the drawing.
    virtual void key(const Slot& at, const Place& place, bool drawn_by_name) = 0;
    virtual void stream(QPDFObjectHandle stream, StreamRole role, const Slot& at, const Place& place) = 0;
};

// Visits everything reachable from the trailer (its /ID aside: the writer makes it afresh), each
// indirect object once: the document information, then the selected pages in order, then the
// catalog, then the annotations and actions of the pages left out of `selected` (by index), with
// places marked `left_out`: what belongs only to those pages is met last, for the references in
// it to follow what was renamed. A visitor may replace the value of the slot it is given.
void walk_document(QPDF& q, const std::vector<bool>& selected, ObjectVisitor& visitor);

// Moves the value of `at` to `new_key` in the same dictionary; false (nothing changed) when that key
// is already there.
bool rename_key(const Slot& at, const std::string& new_key);

// A reference to a destination by name: a link's or bookmark's /Dest, a go-to action's /D. A remote
// or embedded go-to names a destination of another file, which is not renamed here.
bool is_dest_reference(const Slot& at);

// A stream's decoded bytes; nothing when no filter here decodes it (then no reader shows it either).
std::optional<std::string> stream_bytes(QPDFObjectHandle stream);

// The leaves of a name tree, each once (a damaged tree may loop).
std::vector<QPDFObjectHandle> name_tree_leaves(QPDFObjectHandle root);

}  // namespace lumadoc::pdf
