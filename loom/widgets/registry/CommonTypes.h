/*
 * Gives the enumerations run-time type information, so Qt can turn their names into values and
 * back, and converts SwitchState to and from text.
 */
#pragma once
// Enumerations shared by the widget classes' Qt properties.
#include <QObject>
#include <QString>

class CommonTypes {
  Q_GADGET

 public:
  // NoButtons is a bit of its own, not zero, so it differs from an empty set of flags.
  enum TitleBarButton { MinimizeButton = 1, MaximizeButton = 2, CloseButton = 4, NoButtons = 8 };
  Q_DECLARE_FLAGS(TitleBarButtons, TitleBarButton)
  Q_FLAG(TitleBarButtons)

  enum OperatingSystemMode { Native = 0, Win = 1, Mac = 2 };
  Q_ENUM(OperatingSystemMode)

  enum ItemRole { KeyRole = 32, LinkRole = 33, ItemRawDataRole = 34, ComboboxRole = 35 };
  Q_ENUM(ItemRole)

  enum PopUpPosition { Above = 0, Below = 1, Left = 2, Right = 3 };
  Q_ENUM(PopUpPosition)

  enum ShaperStyle { ClearContent = 1, NoBorderLine = 2 };
  Q_DECLARE_FLAGS(ShaperStyles, ShaperStyle)
  Q_FLAG(ShaperStyles)

  enum SwitchState { Off = 0, MoveOff = 1, MoveOn = 2, On = 3 };
  Q_ENUM(SwitchState)

  static QString SwitchStateToString(SwitchState state) {
    switch (state) {
      case On: return QStringLiteral("On");
      case MoveOn: return QStringLiteral("MoveOn");
      case MoveOff: return QStringLiteral("MoveOff");
      // Off leaves the switch and shares the final return with any value outside the enumeration.
      case Off: break;
    }
    return QStringLiteral("Off");
  }

  // Case-insensitive; any text that names no other state means Off.
  static SwitchState StringToSwitchState(const QString& text) {
    // The whole text is compared, so "moveon" is MoveOn and cannot be taken for On; "on" with a
    // space before it gives Off.
    if (text.compare(QLatin1String("On"), Qt::CaseInsensitive) == 0) return On;
    if (text.compare(QLatin1String("MoveOn"), Qt::CaseInsensitive) == 0) return MoveOn;
    if (text.compare(QLatin1String("MoveOff"), Qt::CaseInsensitive) == 0) return MoveOff;
    return Off;
  }
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CommonTypes::TitleBarButtons)
Q_DECLARE_OPERATORS_FOR_FLAGS(CommonTypes::ShaperStyles)
