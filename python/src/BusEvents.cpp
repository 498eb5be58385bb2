#include "python/src/BusEvents.h"

#include "python/src/EventObjects.h"

#include <korvane/CWirePrice.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace py = pybind11;

namespace Korvane::python {
namespace {

// The contracts the bus has named so far, by id: a price's headers carry its name and price
// format, made into a contract once and again only when they change.
class BusEvents {
public:
    // (kind, receive ns, contract id, snapshot, stale, final, 86-byte price record, attempt,
    //  limit, count, account, value, text bytes, (id, exchange, name, format, settle) or None)
    py::object Make(const py::tuple& fields)
    {
        if (fields.size() != 14) throw std::invalid_argument("a bus event has 14 fields");
        FeedEvent event;
        const int kind = fields[0].cast<int>();
        if (kind < 0 || kind > static_cast<int>(FeedEventKind::SlowConsumerOff)) throw std::invalid_argument("no such event kind");
        event.kind = static_cast<FeedEventKind>(kind);
        event.receiveTimeNs = fields[1].cast<int64_t>();
        event.contractId = fields[2].cast<int32_t>();
        event.snapshot = fields[3].cast<bool>();
        event.stale = fields[4].cast<bool>();
        event.final = fields[5].cast<bool>();
        event.attempt = fields[7].cast<int32_t>();
        event.limit = fields[8].cast<int32_t>();
        event.count = fields[9].cast<uint64_t>();
        event.account = fields[10].cast<int32_t>();
        event.value = fields[11].cast<double>();
        event.text = fields[12].cast<std::string>();
        if (event.kind != FeedEventKind::Price) return py::cast(PySessionEvent{event});
        const std::string record = fields[6].cast<std::string>();
        if (record.size() != kPriceRecordSize) throw std::invalid_argument("a price record is 86 bytes");
        event.price = CWirePrice(reinterpret_cast<const unsigned char*>(record.data()), static_cast<int>(record.size()));
        return py::cast(PyPrice{event, Contract(fields[13])});
    }

private:
    std::shared_ptr<ContractInfo> Contract(const py::handle& named)
    {
        if (named.is_none()) return nullptr;
        const auto fields = named.cast<py::tuple>();
        const auto id = fields[0].cast<int32_t>();
        const auto exchange = fields[1].cast<int16_t>();
        const auto name = fields[2].cast<std::string>();
        const auto format = static_cast<enumPriceFormatCode>(fields[3].cast<int32_t>());
        auto& known = m_contracts[id];
        if (!known || known->contract().getName() != name || known->contract().getPriceFormat() != format ||
            known->contract().getExchangeID() != exchange)
            known = std::make_shared<ContractInfo>(CKVWireContract(id, exchange, 0, 0, format, std::string(), name));
        return known;
    }

    std::unordered_map<int32_t, std::shared_ptr<ContractInfo>> m_contracts;
};

} // namespace

void BindBusEvents(py::module_& module)
{
    py::class_<BusEvents>(module, "_BusEvents", "Events off the bus as Price and SessionEvent objects (korvane.bus).")
        .def(py::init<>())
        .def("make", &BusEvents::Make, py::arg("fields"));
}

} // namespace Korvane::python
