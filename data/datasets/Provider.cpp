#include "Provider.h"

namespace sorvanto {

namespace {
// The first rows are told of early, so that a look at them comes soon.
constexpr int kFirstRowsReported = 32;
} // namespace

void TDataSetProvider::Reset() {
    if (!DataSet)
        return;
    if (openedCommand_) {
        openedCommand_ = false;
        DataSet->Close();
    }
}

int TDataSetProvider::GetRecords(int count, bool withMetadata, bool reset,
                                 std::optional<TDataPacket>& packet) {
    packet.reset();
    try {
        if (reset) {
            Reset();
            if (count == 0)
                return 0;
        }
        if (!DataSet->Active()) {
            DataSet->Open();
            openedCommand_ = true;
        }
        packet.emplace(TDataPacket{withMetadata ? DataSet->FieldDefs() : std::vector<TFieldDef>{},
                                   TRowStore(DataSet->FieldDefs())});
        TRowStore::Builder row(packet->rows);
        int written = 0;
        bool more = DataSet->AtRow();
        while (more && (count < 0 || written < count)) {
            DataSet->WriteCurrentRow(row);
            ++written;
            if (OnRows && (written % kProgressRowStride == 0 || written == kFirstRowsReported))
                OnRows(written, packet->rows);
            more = DataSet->NextRow();
        }
        if (written != count)
            Reset();
        return written;
    } catch (...) {
        Reset();
        throw;
    }
}

} // namespace sorvanto
