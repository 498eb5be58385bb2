// The records, items and fields of a service answer in one flat table: every key, field name
// and field text back to back in one UTF-8 buffer, and three arrays of spans into it. Reading
// an answer of ten thousand contracts makes a few large allocations instead of one per field,
// a lookup is a binary search in an index instead of a walk down nested maps, and freeing the
// table frees a handful of buffers.
//
// The order is that of nested multimaps keyed by byte order: records, the items of a record
// and the fields of an item sorted by key (or name), equal keys in document order; a lookup
// finds the first of equal keys.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane {

class AnswerRecords {
public:
    struct Span {
        size_t offset = 0;
        size_t size = 0;
    };
    struct Field {
        Span name;
        Span text;
    };
    struct Item {
        Span key;
        size_t firstField = 0;  // into the field order: this item's fields sorted by name
        size_t fieldCount = 0;
        size_t firstFieldInDocument = 0;  // the item's fields are contiguous in document order
    };
    struct Record {
        Span key;
        size_t firstItem = 0;  // this record's items, sorted by key
        size_t itemCount = 0;
    };

    // Building, in document order. Keys, names and texts are appended to Text() by the
    // reader; each Begin takes where its key or name started, and a field's text is what is
    // appended after its name until the next field or the item's end.
    std::string& Text() { return m_text; }
    void BeginRecord(size_t keyStart);
    void BeginItem(size_t keyStart);
    void BeginField(size_t nameStart);
    void EndItem();
    void EndRecord();
    // Takes the finished records of another table after this one's, as if they had been read
    // after them. The record index is sorted here, so lookups work from now on.
    void Append(AnswerRecords&& other);

    bool Empty() const { return m_records.empty(); }
    size_t RecordCount() const { return m_records.size(); }
    // The first record with the key, or null.
    const Record* FindRecord(std::string_view key) const;
    // The first item of the record with the key, or null.
    const Item* FindItem(const Record& record, std::string_view key) const;
    // The text of the item's first field with the name; found false when there is none.
    std::string_view FieldText(const Item& item, std::string_view name, bool* found = nullptr) const;

    // Walking in order.
    const std::vector<Record>& RecordsInDocumentOrder() const { return m_records; }
    const Item& ItemAt(const Record& record, size_t index) const { return m_items[record.firstItem + index]; }
    const Item& ItemAt(size_t indexAmongAll) const { return m_items[indexAmongAll]; }
    const Field& FieldAt(const Item& item, size_t index) const { return m_fields[m_fieldOrder[item.firstField + index]]; }
    std::string_view View(Span span) const { return std::string_view(m_text).substr(span.offset, span.size); }

private:
    Span SpanFrom(size_t start) const { return Span{start, m_text.size() - start}; }
    // The open field's text ends at `end`: what follows is the next key or name.
    void CloseFieldText(size_t end);
    void SortRecordIndex();

    std::string m_text;
    std::vector<Field> m_fields;           // document order
    std::vector<size_t> m_fieldOrder;      // per item, its field indices sorted by name
    std::vector<Item> m_items;             // per record, sorted by key
    std::vector<Record> m_records;         // document order
    std::vector<size_t> m_recordOrder;     // record indices sorted by key
    Item m_openItem;
    Record m_openRecord;
    bool m_fieldOpen = false;
};

} // namespace Korvane
