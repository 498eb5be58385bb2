/*
 * Collects keys, names and texts as offsets into one growing string and looks them up by binary
 * search, or by a walk in small items. The reader appends a key or name first and then calls the
 * matching Begin, which measures it; EndItem sorts the item's field indices, EndRecord the
 * record's items. Append joins finished tables and builds the index that FindRecord searches, so
 * before it FindRecord finds nothing. Pointers and views from lookups do not outlast further
 * building.
 */
#include "webservice/AnswerRecords.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace Korvane {
namespace {

// Items with up to this many fields are sorted and searched by a plain walk, which beats
// the general algorithms (and their buffers) at the size of a contract's ten fields.
constexpr size_t kSmallItemFields = 16;

} // namespace

// When the next key or name is already in the buffer, the text ends where that starts and not at
// the buffer's end. A text at 12 followed by a name written at 14 has size 14 - 12 = 2.
void AnswerRecords::CloseFieldText(size_t end)
{
    if (!m_fieldOpen) return;
    Field& field = m_fields.back();
    field.text.size = end - field.text.offset;
    m_fieldOpen = false;
}

// The key must be the last thing in the buffer, since its span runs from keyStart to the current
// end. The record enters m_records in EndRecord, once its items are counted.
void AnswerRecords::BeginRecord(size_t keyStart)
{
    CloseFieldText(keyStart);
    m_openRecord = Record{SpanFrom(keyStart), m_items.size(), 0};
}

void AnswerRecords::BeginItem(size_t keyStart)
{
    CloseFieldText(keyStart);
    m_openItem = Item{SpanFrom(keyStart), m_fieldOrder.size(), 0, m_fields.size()};
}

void AnswerRecords::BeginField(size_t nameStart)
{
    CloseFieldText(nameStart);
    m_fieldOrder.push_back(m_fields.size());
    m_fields.push_back(Field{SpanFrom(nameStart), Span{m_text.size(), 0}});
    m_fieldOpen = true;
}

void AnswerRecords::EndItem()
{
    CloseFieldText(m_text.size());
    // The open item's indices are the tail of m_fieldOrder, so sorting to the end leaves earlier
    // items alone. m_fields stays in document order, which the walk in FieldText relies on.
    m_openItem.fieldCount = m_fieldOrder.size() - m_openItem.firstField;
    const auto first = m_fieldOrder.begin() + static_cast<std::ptrdiff_t>(m_openItem.firstField);
    auto byName = [this](size_t a, size_t b) { return View(m_fields[a].name) < View(m_fields[b].name); };
    if (m_openItem.fieldCount <= kSmallItemFields) {
        // Insertion sort: stable, no buffer.
        for (auto next = first; next != m_fieldOrder.end(); ++next) {
            for (auto at = next; at != first && byName(*at, *(at - 1)); --at) std::iter_swap(at, at - 1);
        }
    } else {
        std::stable_sort(first, m_fieldOrder.end(), byName);
    }
    m_items.push_back(m_openItem);
}

void AnswerRecords::EndRecord()
{
    CloseFieldText(m_text.size());
    m_openRecord.itemCount = m_items.size() - m_openRecord.firstItem;
    const auto first = m_items.begin() + static_cast<std::ptrdiff_t>(m_openRecord.firstItem);
    // Items refer to fields by index and can be moved freely. Stability lets lower_bound in
    // FindItem land on the first of equal keys in the document.
    std::stable_sort(first, m_items.end(), [this](const Item& a, const Item& b) { return View(a.key) < View(b.key); });
    m_records.push_back(m_openRecord);
}

void AnswerRecords::Append(AnswerRecords&& other)
{
    CloseFieldText(m_text.size());
    if (m_records.empty() && m_text.empty()) {
        *this = std::move(other);
    } else {
        // Offsets and indices in the other table count from its own start, so they move by the
        // sizes held here before anything is appended. With 100 bytes of text here, a key at 5
        // there becomes 105.
        const size_t textShift = m_text.size();
        const size_t fieldShift = m_fields.size();
        const size_t orderShift = m_fieldOrder.size();
        const size_t itemShift = m_items.size();
        m_text.append(other.m_text);
        for (Field field : other.m_fields) {
            field.name.offset += textShift;
            field.text.offset += textShift;
            m_fields.push_back(field);
        }
        for (size_t index : other.m_fieldOrder) m_fieldOrder.push_back(index + fieldShift);
        for (Item item : other.m_items) {
            item.key.offset += textShift;
            item.firstField += orderShift;
            item.firstFieldInDocument += fieldShift;
            m_items.push_back(item);
        }
        for (Record record : other.m_records) {
            record.key.offset += textShift;
            record.firstItem += itemShift;
            m_records.push_back(record);
        }
    }
    SortRecordIndex();
}

void AnswerRecords::SortRecordIndex()
{
    m_recordOrder.resize(m_records.size());
    for (size_t i = 0; i < m_recordOrder.size(); ++i) m_recordOrder[i] = i;
    std::stable_sort(m_recordOrder.begin(), m_recordOrder.end(),
                     [this](size_t a, size_t b) { return View(m_records[a].key) < View(m_records[b].key); });
}

const AnswerRecords::Record* AnswerRecords::FindRecord(std::string_view key) const
{
    auto found = std::lower_bound(m_recordOrder.begin(), m_recordOrder.end(), key,
                                  [this](size_t index, std::string_view k) { return View(m_records[index].key) < k; });
    // lower_bound may stop at a larger key or at the end, so both are ruled out.
    if (found == m_recordOrder.end() || View(m_records[*found].key) != key) return nullptr;
    return &m_records[*found];
}

const AnswerRecords::Item* AnswerRecords::FindItem(const Record& record, std::string_view key) const
{
    const auto first = m_items.begin() + static_cast<std::ptrdiff_t>(record.firstItem);
    const auto last = first + static_cast<std::ptrdiff_t>(record.itemCount);
    auto found = std::lower_bound(first, last, key, [this](const Item& item, std::string_view k) { return View(item.key) < k; });
    if (found == last || View(found->key) != key) return nullptr;
    return &*found;
}

// An empty text and a missing field both give an empty view; found tells them apart.
std::string_view AnswerRecords::FieldText(const Item& item, std::string_view name, bool* found) const
{
    if (item.fieldCount <= kSmallItemFields) {
        // The first in document order is the first of equal names in the sorted order.
        for (size_t i = item.firstFieldInDocument; i < item.firstFieldInDocument + item.fieldCount; ++i) {
            if (View(m_fields[i].name) != name) continue;
            if (found != nullptr) *found = true;
            return View(m_fields[i].text);
        }
        if (found != nullptr) *found = false;
        return {};
    }
    const auto first = m_fieldOrder.begin() + static_cast<std::ptrdiff_t>(item.firstField);
    const auto last = first + static_cast<std::ptrdiff_t>(item.fieldCount);
    auto hit = std::lower_bound(first, last, name,
                                [this](size_t index, std::string_view n) { return View(m_fields[index].name) < n; });
    const bool present = hit != last && View(m_fields[*hit].name) == name;
    if (found != nullptr) *found = present;
    return present ? View(m_fields[*hit].text) : std::string_view();
}

} // namespace Korvane
