#pragma once
// Interface identifiers of the framework's Qt plug-ins. Every plug-in and every
// loader names them from here, so that a cast on one side always matches the other.

#define LOOM_IPLUGIN_IID "example.norvane.LOOM.IPlugIn/1.0"
#define LOOM_IWIDGETS_IID "example.norvane.LOOM.IWidgets/1.0"
#define LOOM_ITOOL_IID "example.norvane.LOOM.ITool/1.0"
#define LOOM_IMULTIPAGEWIDGET_IID "example.norvane.LOOM.IMultiPageWidget/1.0"
#define LOOM_ICONTAINERWIDGET_IID "example.norvane.LOOM.IContainerWidget/1.0"
