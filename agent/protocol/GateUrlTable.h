#pragma once
// The eight service addresses made from the configured base URL.
#include <QMap>
#include <QString>

class GateUrlTable {
 public:
  explicit GateUrlTable(const QString& baseUrl);
  GateUrlTable(const GateUrlTable& other) = default;
  GateUrlTable& operator=(const GateUrlTable& other) = default;

  QString GetBaseUrl() const { return m_baseUrl; }
  void SetUrlPath(int index, const QString& path) { m_urls[index] = m_baseUrl + path; }
  void SetUrl(int index, const QString& url) { m_urls[index] = url; }
  // Entry of the index; the download entry (5) moves to "SERVER_GET_3G_URL" on
  // mobile links. An index without an entry gives the empty text.
  QString GetUrl(int index) const;

 private:
  QString m_baseUrl;
  QMap<int, QString> m_urls;
};
