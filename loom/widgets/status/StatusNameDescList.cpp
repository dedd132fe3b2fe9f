/*
 * Turns a map of status records into a column of StatusNameDescBlock widgets, one for each record
 * whose "select" value is true. Setting the data runs an update in two passes: first the number of
 * blocks is matched to the selected records, then the blocks are filled and shown in order. Blocks
 * are reused between updates and never removed. Short status texts are read during the filling
 * pass and setting them starts no update, so they should be set before the data.
 */
#include "loom/widgets/status/StatusNameDescList.h"

#include <QSpacerItem>
#include <QVBoxLayout>

#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/status/StatusNameDescBlock.h"

namespace {
WidgetCreator<StatusNameDescList> s_creator("StatusNameDescList");

// A record that is not a map, or that has no "select" entry, converts to false and is skipped.
bool Selected(const QVariant& record) { return record.toMap().value(QStringLiteral("select")).toBool(); }
}  // namespace

StatusNameDescList::StatusNameDescList(QWidget* parent)
    : QWidget(parent), m_mainLayout(new QVBoxLayout(this)), m_blocksLayout(new QVBoxLayout()) {
  m_blocksLayout->setSpacing(4);
  m_mainLayout->addLayout(m_blocksLayout);
  // The expanding spacer below the blocks keeps them at the top when the list is taller than its
  // content.
  m_mainLayout->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Expanding));
}

StatusNameDescList::~StatusNameDescList() = default;

QPixmap StatusNameDescList::StatusIcon(const QString& status) {
  if (status == QLatin1String("success") || status == QLatin1String("success_reboot"))
    return QPixmap(QStringLiteral(":/status/status-ok-16.png"));
  if (status == QLatin1String("download_error") || status == QLatin1String("install_error") ||
      status == QLatin1String("check_error") || status == QLatin1String("error_reboot"))
    return QPixmap(QStringLiteral(":/status/status-error-16.png"));
  if (status == QLatin1String("user_cancel")) return QPixmap(QStringLiteral(":/status/status-info-16.png"));
  return QPixmap();
}

QVariantMap StatusNameDescList::statusLineData() const { return m_statusLineData; }

void StatusNameDescList::setStatusLineData(const QVariantMap& data) {
  m_statusLineData = data;
  UpdateWidget();
}

QVariantMap StatusNameDescList::shortStatusText() const { return m_shortStatusText; }

void StatusNameDescList::setShortStatusText(const QVariantMap& texts) { m_shortStatusText = texts; }

void StatusNameDescList::UpdateWidget() {
  // A nested call returns at once, so the block list is not changed while an outer update walks
  // it.
  if (m_updating) return;
  m_updating = true;
  MakeEnoughVisibleWidgetBlocks();
  UpdateBlocks();
  m_updating = false;
}

// Counts with the same Selected test as UpdateBlocks, which keeps the index there within m_blocks.
// Hidden blocks count as existing: with 3 blocks and 1 selected record the last 2 are hidden, and
// with 5 selected 2 more are created.
void StatusNameDescList::MakeEnoughVisibleWidgetBlocks() {
  int selected = 0;
  for (const QVariant& record : std::as_const(m_statusLineData))
    if (Selected(record)) ++selected;
  const int blocks = static_cast<int>(m_blocks.size());
  if (selected > blocks)
    CreateBlocks(selected - blocks);
  else if (blocks > selected)
    HideBlocks(blocks - selected);
}

void StatusNameDescList::CreateBlocks(int count) {
  for (int i = 0; i < count; ++i) {
    auto* block = new StatusNameDescBlock(this);
    m_blocks.append(block);
    m_blocksLayout->addWidget(block);
  }
}

void StatusNameDescList::HideBlocks(int count) {
  // Blocks are kept for later records, only hidden.
  for (int i = static_cast<int>(m_blocks.size()) - count; i < m_blocks.size(); ++i) m_blocks.at(i)->hide();
}

void StatusNameDescList::UpdateBlocks() {
  int index = 0;
  // QVariantMap iterates in key order, so the blocks are sorted by record key, not by time of
  // insertion.
  for (const QVariant& record : std::as_const(m_statusLineData)) {
    if (!Selected(record)) continue;
    UpdateBlock(index++, record.toMap());
  }
}

void StatusNameDescList::UpdateBlock(int index, const QVariantMap& record) {
  StatusNameDescBlock* block = m_blocks.at(index);
  // Needed for reused blocks that an earlier, shorter update has hidden.
  block->show();
  const QString status = record.value(QStringLiteral("status")).toString();
  const QString name = record.value(QStringLiteral("name")).toString();
  // A status without an entry gives an empty short text.
  const QString shortText = m_shortStatusText.value(status).toString();
  const QString error = record.value(QStringLiteral("error")).toString();
  block->setIcon(StatusIcon(status));
  block->setName(name);
  block->setNameTooltip(name);
  block->setError(shortText);
  block->setErrorTooltip(shortText);
  // The record's "error" fills the description, while the block's error label shows the short text
  // for the status.
  block->setDescription(error);
  block->setDescriptionTooltip(error);
}
