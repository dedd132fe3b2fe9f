// Deleting the collection's plug-in object ends creation by name for the process.
#include <gtest/gtest.h>

#include "loom/widgets/registry/ShieldIcon.h"
#include "loom/widgets/registry/WidgetFactory.h"
#include "loom/widgets/tests/WidgetTestSupport.h"

namespace {

using namespace widgettest;

TEST(WidgetCollectionTeardown, NewFactoryAfterTheRootIsDeletedKnowsNoClass) {
  App();
  QPluginLoader loader(LibraryPath());
  QObject* root = loader.instance();
  ASSERT_NE(root, nullptr);
  auto* first = static_cast<WidgetFactory*>(static_cast<IWidgets*>(root->qt_metacast(LOOM_IWIDGETS_IID)));
  EXPECT_EQ(first->GetWidgetCount(), 37);
  // The shield comes from the library's own picture: the style has none here.
  EXPECT_TRUE(HasShieldIcon());

  delete root;
  QObject* again = QPluginLoader(LibraryPath()).instance();
  ASSERT_NE(again, nullptr);
  auto* second = static_cast<WidgetFactory*>(static_cast<IWidgets*>(again->qt_metacast(LOOM_IWIDGETS_IID)));
  EXPECT_EQ(second->GetWidgetCount(), 0);
  EXPECT_TRUE(second->GetWidgetNames().isEmpty());
  QWidget parent;
  EXPECT_EQ(second->CreateWidget(QStringLiteral("SmartLabel"), &parent, QStringLiteral("s"), nullptr), nullptr);
}

}  // namespace
