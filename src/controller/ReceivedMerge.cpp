#include "controller/ReceivedMerge.h"

#include <QSet>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "controller/MacMethod.h"

namespace tindrel::controller {

namespace {

// The same shared list, or two empty ones.
template <typename T>
bool sameList(const QList<T>& a, const QList<T>& b) {
  return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}

}  // namespace

ReceivedMerge mergeReceived(const QList<MacTransferFile>& batch,
                            const QList<MacTransferFile>& earlier,
                            const QList<MacTransferRecord>& history) {
  const QString receive = rawValue(MacDirection::receive);
  // Compared as the history keeps them, as text: an address made for each of a long history's
  // files would cost more than the whole merge.
  std::unordered_set<std::string_view> known;
  for (const MacTransferRecord& record : history)
    if (record.direction == receive)
      for (qsizetype index = 0; index < record.files.size(); ++index)
        known.insert(record.files.text(index));

  ReceivedMerge merge;
  QSet<QUrl> inBatch;
  inBatch.reserve(batch.size());
  merge.restored.reserve(batch.size() + earlier.size());
  for (const MacTransferFile& file : batch) {
    inBatch.insert(file.url);
    // Files already named by an earlier receive entry are shown again but not recorded twice.
    const QByteArray encoded = encodedText(file.url);
    if (!known.contains(std::string_view(encoded.constData(), std::size_t(encoded.size())))) {
      merge.fresh.push_back(file.url);
      merge.freshNames.push_back(file.name);
    }
    merge.restored.push_back(file);
  }
  for (const MacTransferFile& file : earlier)
    if (!inBatch.contains(file.url)) merge.restored.push_back(file);
  return merge;
}

bool ReceivedBase::isCurrent(const QList<MacTransferFile>& restoredNow,
                             const QList<MacTransferRecord>& historyNow) const {
  return sameList(restored, restoredNow) && sameList(history, historyNow);
}

PreparedReceive prepareReceived(const QList<MacTransferFile>& batch, ReceivedBase base) {
  PreparedReceive prepared;
  prepared.merge = mergeReceived(batch, base.restored, base.history);
  prepared.batchSize = batch.size();
  prepared.restoredChanged = prepared.merge.restored != base.restored;
  prepared.base = std::move(base);
  return prepared;
}

}  // namespace tindrel::controller
