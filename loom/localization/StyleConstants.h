#pragma once
// The values of the upper-case constants that the framework's style sheets use
// in place of colours, images and alignments. Most constants derive from a few
// base ones, so that a product that changes its base colour gets a consistent
// set; StyleCustomization files override any of them.
#include <QString>
#include <QStringList>

#include "loom/localization/LocalizationExport.h"

class IDataPeer;
class StyleConstantsPrivate;

class LOCALIZATION_EXPORT StyleConstants {
 public:
  StyleConstants();
  StyleConstants(const StyleConstants& other);
  StyleConstants& operator=(const StyleConstants& other);
  virtual ~StyleConstants();

  // Replaces each constant name that stands as a whole word by its value.
  virtual void ReplaceConstants(QString* styleSheet) const;
  // Applies a StyleCustomization file; false when it could not be read.
  virtual bool ExtractConstants(const QString& fileName);
  // Warns about upper-case words that are no constant; true when any was found.
  virtual bool CheckForUnknownConstants(const QString& styleSheet, const QStringList& files) const;
  virtual void ToSharedVariables(IDataPeer* peer, int pointAppFamilyId) const;

  static QString LoadStyleSheet(const QString& fileName);

 private:
  StyleConstantsPrivate* d;
};
