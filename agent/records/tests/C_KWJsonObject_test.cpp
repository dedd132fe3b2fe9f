#include "agent/records/C_KWJsonObject.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <memory>

namespace {

std::unique_ptr<C_KWJsonObject> Read(const QString& text) {
  return std::unique_ptr<C_KWJsonObject>(C_KWJsonObject::FromText(text));
}

TEST(JsonRead, MalformedTextsYieldTheirCodes) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"", 1},          {"5", 1},           {"\"s\"", 1},       {"[1,2,]", 1},      {"{\"a\":1,}", 7},
      {"[1 2]", 4},     {"{\"a\" 1}", 6},   {"{\"a\":1 \"b\":2}", 5}, {"[-]", 9},   {"[True]", 11},
      {"[nul]", 11},    {"[+1]", 3},        {"[.5]", 3},        {"[1] // x", 3},    {"[\"abc", 2},
      {"[\"\\u00g1\"]", 10}, {"[1 /* x", 0}, {"[1 # x ]", 4},   {"[1, # x ]", 1},   {"[1] ?", 3},
      {"{1:2}", 7},     {"[1e]", 9},        {"[/ 1]", 3},
  };
  for (const Case& c : cases) {
    auto v = Read(QString::fromUtf8(c.text));
    C_KWJsonObject probe;
    EXPECT_FALSE(probe.Parse(QString::fromUtf8(c.text))) << c.text;
    EXPECT_EQ(v->GetError(), c.code) << c.text;
    EXPECT_EQ(v->GetType(), C_KWJsonObject::TypeNull) << c.text;
  }
}

TEST(JsonRead, ErrorTextCarriesMessageAndLine) {
  auto v = Read(QStringLiteral("[\n1,\n\"\\u00g1\"]"));
  EXPECT_EQ(v->GetError(), 10);
  EXPECT_EQ(v->GetErrorText(), QStringLiteral("Undefined error line 3"));
  EXPECT_EQ(C_KWJsonObject::ErrorText(3, 3), QStringLiteral("Bad separator line 3"));
  EXPECT_EQ(C_KWJsonObject::ErrorText(0, 7), QString());
  EXPECT_EQ(C_KWJsonObject::ErrorText(1000, 1), QStringLiteral("Corrupted json object line 1"));
}

TEST(JsonRead, LenientForms) {
  auto a = Read(QStringLiteral("[ /* note\n */ 1 ]"));
  ASSERT_EQ(a->GetError(), 0);
  ASSERT_EQ(a->Count(), 1);
  EXPECT_EQ(a->At(0)->GetInt(), 1);

  EXPECT_EQ(Read(QStringLiteral("[1] x"))->GetType(), C_KWJsonObject::TypeArray);
  EXPECT_EQ(Read(QStringLiteral("[1] # anything"))->GetType(), C_KWJsonObject::TypeArray);
  EXPECT_EQ(Read(QStringLiteral("[]"))->Count(), 0);
  EXPECT_EQ(Read(QStringLiteral("{}"))->GetType(), C_KWJsonObject::TypeObject);

  auto raw = Read(QStringLiteral("[\"a\tb\nc\", \"\\q\\/\\\"\"]"));
  EXPECT_EQ(raw->At(0)->GetString(), QStringLiteral("a\tb\nc"));
  EXPECT_EQ(raw->At(1)->GetString(), QStringLiteral("q/\""));

  auto dup = Read(QStringLiteral("{\"a\":1,\"a\":2}"));
  EXPECT_EQ(dup->Get(QStringLiteral("a"))->GetInt(), 1);

  auto nums = Read(QStringLiteral("[1.5e3, 12345678901234567890, 007, -3, 2.0]"));
  EXPECT_EQ(nums->At(0)->GetType(), C_KWJsonObject::TypeDouble);
  EXPECT_DOUBLE_EQ(nums->At(0)->GetDouble(), 1500.0);
  EXPECT_EQ(nums->At(1)->GetType(), C_KWJsonObject::TypeDouble);
  EXPECT_EQ(nums->At(2)->GetInt(), 7);
  EXPECT_EQ(nums->At(3)->GetInt(), -3);
  EXPECT_EQ(nums->At(4)->GetType(), C_KWJsonObject::TypeDouble);

  auto sur = Read(QStringLiteral("[\"\\ud83d\\ude00\"]"));
  EXPECT_EQ(sur->At(0)->GetString(), QString::fromUtf8("\xF0\x9F\x98\x80"));
}

TEST(JsonRead, FailedParseKeepsTheValue) {
  C_KWJsonObject v(42);
  EXPECT_FALSE(v.Parse(QStringLiteral("[1,")));
  EXPECT_EQ(v.GetType(), C_KWJsonObject::TypeInt);
  EXPECT_EQ(v.GetInt(), 42);
  EXPECT_TRUE(v.Parse(QStringLiteral("[true]")));
  EXPECT_EQ(v.GetType(), C_KWJsonObject::TypeArray);
  EXPECT_TRUE(v.At(0)->GetBool());
}

TEST(JsonRead, NestingBeyondTheLimitIsRefusedWidthIsNot) {
  // Deep nesting stops with an error instead of exhausting the thread's stack;
  // a container of any width reads.
  const int deep = 200000;
  QString text = QString(deep, QLatin1Char('[')) + QString(deep, QLatin1Char(']'));
  auto v = Read(text);
  EXPECT_EQ(v->GetError(), C_KWJsonObject::ErrTooDeep);
  const int limit = 10000;
  EXPECT_EQ(Read(QString(limit + 1, QLatin1Char('[')) + QString(limit + 1, QLatin1Char(']')))->GetError(),
            C_KWJsonObject::ErrTooDeep);
  EXPECT_EQ(Read(QString(limit, QLatin1Char('[')) + QString(limit, QLatin1Char(']')))->GetError(), 0);

  // Wide at every level: a top array, an object of many members, an inner array.
  QString wide = QStringLiteral("[");
  for (int i = 0; i < 20000; ++i) wide += QStringLiteral("1,");
  wide += QStringLiteral("{");
  for (int i = 0; i < 20000; ++i) wide += QStringLiteral("\"k%1\":[%1,%1],").arg(i);
  wide += QStringLiteral("\"last\":[");
  for (int i = 0; i < 20000; ++i) wide += QStringLiteral("\"s\",");
  wide += QStringLiteral("\"t\"]}]");
  auto read = Read(wide);
  ASSERT_EQ(read->GetError(), 0);
  ASSERT_EQ(read->Count(), 20001);
  const C_KWJsonObject* object = read->At(20000);
  ASSERT_EQ(object->Keys().size(), 20001);
  EXPECT_EQ(object->Get(QStringLiteral("k19999"))->At(1)->GetInt(), 19999);
  EXPECT_EQ(object->Get(QStringLiteral("last"))->Count(), 20001);
  EXPECT_EQ(object->Get(QStringLiteral("last"))->At(20000)->GetString(), QStringLiteral("t"));
}

TEST(JsonWrite, ToolkitLayout) {
  C_KWJsonObject root(C_KWJsonObject::TypeObject);
  root.InsertInt(QStringLiteral("a"), 1);
  auto* b = C_KWJsonObject::NewObject();
  auto* c = C_KWJsonObject::NewArray();
  c->AppendBool(true);
  c->AppendString("x");
  b->Insert(QStringLiteral("c"), c);
  root.Insert(QStringLiteral("b"), b);
  const QString expected = QStringLiteral("\n{\n\"a\" : 1,\n\"b\" : \n{\n\t\"c\" : [true, \"x\"]\n}\n}");
  EXPECT_EQ(root.ToString(), expected);

  // The text reads back into an equal tree that writes the same text.
  auto back = Read(expected);
  ASSERT_EQ(back->GetError(), 0);
  EXPECT_EQ(back->ToString(), expected);

  C_KWJsonObject deeper(C_KWJsonObject::TypeObject);
  auto* l1 = C_KWJsonObject::NewObject();
  auto* l2 = C_KWJsonObject::NewObject();
  l2->InsertString(QStringLiteral("z"), "q");
  l1->Insert(QStringLiteral("y"), l2);
  l1->Insert(QStringLiteral("e"), C_KWJsonObject::NewObject());
  deeper.Insert(QStringLiteral("x"), l1);
  const QString deepText =
      QStringLiteral("\n{\n\"x\" : \n{\n\t\"e\" : \n\t{},\n\t\"y\" : \n\t{\n\t\t\"z\" : \"q\"\n\t}\n}\n}");
  EXPECT_EQ(deeper.ToString(), deepText);
  EXPECT_EQ(Read(deepText)->ToString(), deepText);
}

// Runs the call on a thread with a small stack, so that writing which recurses
// once per level overflows at depths the reader accepts.
QString WriteOnSmallStack(C_KWJsonObject& value) {
  struct Job {
    C_KWJsonObject* value;
    QString text;
  } job{&value, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    j->text = j->value->ToString();
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return job.text;
}

TEST(JsonWrite, DeepNestingWritesInLinearTimeWithoutRecursion) {
  // The deepest arrays the reader accepts write back unchanged.
  const int arrays = 9999;
  const QString text = QString(arrays, QLatin1Char('[')) + QString(arrays, QLatin1Char(']'));
  auto v = Read(text);
  ASSERT_EQ(v->GetError(), 0);
  EXPECT_EQ(WriteOnSmallStack(*v), text);

  // Nested objects: copying each child's text into its parent made this take
  // minutes; the layout (one more tab per level) is kept.
  const int objects = 3000;
  C_KWJsonObject root(C_KWJsonObject::TypeObject);
  C_KWJsonObject* at = &root;
  for (int i = 0; i < objects; ++i) {
    auto* child = C_KWJsonObject::NewObject();
    at->Insert(QStringLiteral("k"), child);
    at = child;
  }
  at->InsertInt(QStringLiteral("leaf"), 7);
  const QString written = WriteOnSmallStack(root);
  auto back = Read(written);
  ASSERT_EQ(back->GetError(), 0);
  C_KWJsonObject* walk = back.get();
  for (int i = 0; i < objects && walk; ++i) walk = walk->Get(QStringLiteral("k"));
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->Get(QStringLiteral("leaf"))->GetInt(), 7);
  const QString leaf = QString(objects, QLatin1Char('\t')) + QStringLiteral("\"leaf\" : 7\n") +
                       QString(objects - 1, QLatin1Char('\t')) + QStringLiteral("}\n");
  EXPECT_TRUE(written.contains(leaf));
  EXPECT_TRUE(written.endsWith(QStringLiteral("\n}\n}")));
}

TEST(JsonWrite, ScalarsAndEscapes) {
  C_KWJsonObject arr(C_KWJsonObject::TypeArray);
  arr.AppendDouble(1500.0);
  arr.AppendDouble(1e20);
  arr.AppendDouble(0.5);
  arr.AppendInt(-12);
  arr.Append(new C_KWJsonObject());
  arr.AppendString(QString(QChar(1)) + QStringLiteral("/\"\\\t\x7f") + QString(QChar(0xE9)));
  EXPECT_EQ(arr.ToString(), QStringLiteral("[1500, 1e+20, 0.5, -12, null, \"\\u0001/\\\"\\\\\\t\x7f") +
                                QString(QChar(0xE9)) + QStringLiteral("\"]"));
  auto back = Read(arr.ToString());
  EXPECT_EQ(back->At(0)->GetType(), C_KWJsonObject::TypeInt);
  EXPECT_EQ(back->At(1)->GetType(), C_KWJsonObject::TypeDouble);

  C_KWJsonObject obj(C_KWJsonObject::TypeObject);
  obj.InsertInt(QStringLiteral("q\"n"), 1);
  // A quote in a member name is escaped, so the name cannot forge members and the text reads back.
  EXPECT_EQ(obj.ToString(), QStringLiteral("\n{\n\"q\\\"n\" : 1\n}"));
  auto named = Read(obj.ToString());
  ASSERT_TRUE(named);
  EXPECT_EQ(named->Keys(), QStringList{QStringLiteral("q\"n")});
}

TEST(JsonValue, TypedAccessAndContainers) {
  C_KWJsonObject b(true);
  EXPECT_FALSE(b.SetInt(5));
  EXPECT_EQ(b.GetType(), C_KWJsonObject::TypeBool);
  EXPECT_EQ(b.GetInt(), 0);
  EXPECT_TRUE(b.GetBool());
  EXPECT_EQ(C_KWJsonObject(2).GetDouble(), 0.0);
  EXPECT_EQ(C_KWJsonObject(static_cast<unsigned int>(0xFFFFFFFFu)).GetInt(), 4294967295LL);
  EXPECT_EQ(C_KWJsonObject(static_cast<unsigned long long>(~0ULL)).GetInt(), -1);
  EXPECT_EQ(C_KWJsonObject(static_cast<short>(-2)).GetInt(), -2);
  EXPECT_EQ(C_KWJsonObject("\xE9").GetString(), QString(QChar(0xE9)));

  auto obj = Read(QStringLiteral("{\"a\":1,\"B\":2,\"b\":3}"));
  EXPECT_EQ(obj->Keys(), (QStringList{"B", "a", "b"}));
  EXPECT_EQ(obj->Count(), 0);
  C_KWJsonObject stray(1);
  obj->Append(&stray);  // nothing on an object; the value is not taken
  EXPECT_EQ(obj->Keys().size(), 3);
  EXPECT_TRUE(obj->Remove(QStringLiteral("B")));
  EXPECT_FALSE(obj->Remove(QStringLiteral("B")));

  C_KWJsonObject arr(C_KWJsonObject::TypeArray);
  arr.AppendInt(1);
  arr.Prepend(new C_KWJsonObject(0));
  EXPECT_EQ(arr.At(0)->GetInt(), 0);
  EXPECT_EQ(arr.At(arr.Count()), nullptr);
  EXPECT_EQ(arr.At(-1), nullptr);
  C_KWJsonObject copy(arr);
  EXPECT_TRUE(arr.RemoveAll());
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_FALSE(C_KWJsonObject(1).RemoveAll());

  C_KWJsonObject target(7);
  target.Assign(&copy);
  EXPECT_EQ(target.GetType(), C_KWJsonObject::TypeArray);
  target.Assign(nullptr);
  EXPECT_EQ(target.GetType(), C_KWJsonObject::TypeNull);
}

TEST(JsonValue, CacheEmptiedOnlyByGrowingOperations) {
  C_KWJsonObject arr(C_KWJsonObject::TypeArray);
  arr.AppendString("a");
  EXPECT_STREQ(arr.ToUtf8(), "[\"a\"]");
  EXPECT_EQ(arr.Utf8Length(), 5);
  arr.At(0)->SetString(QStringLiteral("bb"));
  EXPECT_STREQ(arr.ToUtf8(), "[\"a\"]");
  arr.AppendInt(1);
  EXPECT_STREQ(arr.ToUtf8(), "[\"bb\", 1]");

  C_KWJsonObject s(QStringLiteral("x"));
  EXPECT_STREQ(s.ToUtf8(), "\"x\"");
  s.SetString(QStringLiteral("y"));
  EXPECT_STREQ(s.ToUtf8(), "\"x\"");
  // On a value that is not a container the typed forms store nothing (and make
  // nothing to leak), yet still empty the cache.
  s.AppendInt(1);
  s.InsertString(QStringLiteral("k"), QStringLiteral("v"));
  EXPECT_STREQ(s.ToUtf8(), "\"y\"");
  EXPECT_EQ(arr.Count(), 2);
  arr.InsertBool(QStringLiteral("k"), true);
  EXPECT_EQ(arr.Count(), 2);
}

TEST(JsonValue, ClearedChildWritesCorrupted) {
  C_KWJsonObject arr(C_KWJsonObject::TypeArray);
  arr.AppendInt(1);
  arr.AppendInt(2);
  arr.At(1)->Clear();
  EXPECT_EQ(arr.ToString(), QStringLiteral("[1, ]"));
  EXPECT_EQ(arr.At(1)->GetError(), 1000);
  EXPECT_EQ(arr.GetError(), 0);
}

}  // namespace
