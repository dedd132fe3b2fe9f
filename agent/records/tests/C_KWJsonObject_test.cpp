#include "agent/records/C_KWJsonObject.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <QByteArray>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Same type and payload all the way down, reals bit for bit.
void ExpectSame(const C_KWJsonObject* a, const C_KWJsonObject* b, const std::string& where) {
  ASSERT_EQ(a == nullptr, b == nullptr) << where;
  if (!a) return;
  ASSERT_EQ(a->GetType(), b->GetType()) << where;
  EXPECT_EQ(a->GetInt(), b->GetInt()) << where;
  EXPECT_EQ(a->GetBool(), b->GetBool()) << where;
  const double x = a->GetDouble(), y = b->GetDouble();
  EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << where << ": " << x << " " << y;
  EXPECT_EQ(a->GetString(), b->GetString()) << where;
  ASSERT_EQ(a->Count(), b->Count()) << where;
  for (int i = 0; i < a->Count(); ++i) ExpectSame(a->At(i), b->At(i), where + "[" + std::to_string(i) + "]");
  ASSERT_EQ(a->Keys(), b->Keys()) << where;
  for (const QString& key : a->Keys()) ExpectSame(a->Get(key), b->Get(key), where + "." + key.toStdString());
}

// UTF-8 text is read by a compact reader where it can be, by the general one
// (over the decoded text) otherwise: both must give the same outcome, code,
// line and tree.
void ExpectBothReadersAgree(const std::string& bytes) {
  // A failed read leaves the value as it was.
  C_KWJsonObject fast(5);
  C_KWJsonObject general(5);
  const bool fastOk = fast.Parse(bytes.data(), static_cast<int>(bytes.size()));
  const bool generalOk = general.Parse(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
  const std::string shown = bytes.size() > 80 ? bytes.substr(0, 80) + "..." : bytes;
  EXPECT_EQ(fastOk, generalOk) << shown;
  EXPECT_EQ(fast.GetError(), general.GetError()) << shown;
  EXPECT_EQ(fast.GetLine(), general.GetLine()) << shown;
  ExpectSame(&fast, &general, shown);
  EXPECT_EQ(fast.ToString(), general.ToString()) << shown;
}

TEST(JsonRead, Utf8TextReadsAsItsDecodedText) {
  const char* texts[] = {
      // Errors and where they are.
      "", " ", "5", "\"s\"", "[1,2,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{\"a\":1 \"b\":2}", "[-]", "[True]",
      "[nul]", "[+1]", "[.5]", "[1] // x", "[\"abc", "[\"\\u00g1\"]", "[1 /* x", "[1 # x ]", "[1, # x ]", "[1] ?",
      "{1:2}", "[1e]", "[1e+]", "[--1]", "[/ 1]", "[\n1,\n\"\\u00g1\"]", "[1,\n2\n,]", "{\n\"a\"\n1}", "[\"a\\",
      "[\"\\u12", "[1,\n\"x\ny\",\n?]", "[1]\n\n\"open", "[1] \"bad\\u00zz\"", "[1] /", "[1] \x01", "[1\x01]",
      "[1, 2", "{\"a\":[1, {\"b\":", "[nullx]", "[truex]",
      // Read, and the token after the value.
      "[]", "{}", " \n\t\r\v\f[ ] ", "[ /* note\n */ 1 ]", "{/*a*/\"k\"/*b*/:/*c*/1/*d*/}", "[1] x", "[1] # any",
      "[1]\n\n  7", "[1] \"ok\"", "[1] -", "[1] ]", "[1]", "[1]\n", "[1] é", "[1] \xC2\xA0", "[1]\xC0",
      // Texts: escapes, raw controls, non-ASCII, byte order marks, bad UTF-8.
      "[\"a\tb\nc\", \"\\q\\/\\\"\\\\\", \"\\b\\f\\n\\r\\t\", \"\\u0041\\ud83d\\ude00\\uD800\", \"a\\\nb\"]",
      "[\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\", \"\xC3\xA9\\n\xE2\x82\xAC\", \"\\\xC3\xA9\", \"\xEF\xBF\xBF\"]",
      "[\"\xEF\xBB\xBFx\", \"\xEF\xBB\xBF\xEF\xBB\xBF\", \"\xEF\xBB\xBF\", \"a\xEF\xBB\xBF\", \"\\t\xEF\xBB\xBF\"]",
      "\xEF\xBB\xBF[1]", "[\"\xC0\x80\"]", "[\"\xED\xA0\x80\"]", "[\"\xE2\x82\"]", "[\"\x80\"]", "[\"\xF4\x90\x80\x80\"]",
      "[\"\xE2\x22]", "[\"ok\", \"\\n\xFF\"]", "[\"\xF0\x9F\x98\"]", "[1,\xC2\xA0 2]", "[1,\xE2\x80\xA8 2]",
      // Numbers.
      "[0, -0, 007, -3, 123456789012345678, 1234567890123456789, 9223372036854775807, 9223372036854775808]",
      "[-9223372036854775808, -9223372036854775809, 12345678901234567890, 000000000000000000000001]",
      "[1.5, -0.0, 0.0, 0e5, 1e5, 1E+5, 1e-5, 1., 1.e5, -.5, 0.1, 2.2250738585072014e-308, 4.9e-324]",
      "[1e-400, 1.7976931348623157e308, 00.5, 123456789012345678901234567890.5, 0.30000000000000004]",
      "[1e400]", "[-1e400]", "[1.2.3]", "[1-2]", "[1.5e3x]", "[\xD9\xA1\xD9\xA2]", "[1\xD9\xA2]", "[-\xD9\xA1]",
      "[1.\xD9\xA1]", "[1e\xD9\xA1]", "[1x]", "[12345678901234567890123456789012345678901234567890123456789012345.5]",
      // Words and objects.
      "[true, false, null]", "[true\xC3\xA9]", "[null2]", "{\"b\":1,\"B\":2,\"a\":3,\"\":4}",
      "{\"a\":1,\"a\":2,\"b\":{\"c\":[],\"c\":{}}}", "{\"\\u0061\":1,\"a\":2,\"q\\\"n\":3,\"\xC3\xA9\":4}",
      "[{\"k\":[{\"k\":[1,{\"k\":\"v\"}]}]}, [[[]]], {}]", "{\"x\" : \"y\" , \"z\" :\n[ 1 , 2 ] }",
      "[# ]", "{\"a\"#:1}", "[1,2,3]#", "{\"a\":1}}", "[\"a\"]\"",
  };
  for (const char* text : texts) ExpectBothReadersAgree(text);
  // NULs inside a text and outside one.
  ExpectBothReadersAgree(std::string("[\"a\0b\"]", 7));
  ExpectBothReadersAgree(std::string("[1,\0 2]", 7));
  ExpectBothReadersAgree(std::string("[1]\0", 4));
  ExpectBothReadersAgree(std::string("[\"a\\\0\"]", 8));
  // Depth at and past the limit, of arrays and of objects.
  for (int depth : {10000, 10001}) {
    ExpectBothReadersAgree(std::string(depth, '[') + std::string(depth, ']'));
    std::string objects;
    for (int i = 0; i < depth; ++i) objects += "{\"k\":";
    objects += "1" + std::string(depth, '}');
    ExpectBothReadersAgree(objects);
  }
  // Nothing to read at all.
  C_KWJsonObject none(C_KWJsonObject::TypeArray);
  EXPECT_FALSE(none.Parse(nullptr, 3));
  EXPECT_EQ(none.GetError(), 1);
  EXPECT_EQ(none.GetType(), C_KWJsonObject::TypeArray);
}

// Values read from UTF-8 text are made when first asked for: through every
// way in, they must behave as values made at once.
TEST(JsonRead, ValuesMadeOnDemandBehaveAsOthers) {
  const std::string text = "{\"list\":[1,{\"in\":\"x\"},[2,3]],\"name\":\"n\",\"obj\":{\"k\":true}}";
  auto read = [&text] { return std::unique_ptr<C_KWJsonObject>(C_KWJsonObject::FromUtf8(text.data(), int(text.size()))); };

  // Copies share what is not yet made; each then changes on its own, and
  // outlives the value it was copied from.
  auto original = read();
  auto copy = std::make_unique<C_KWJsonObject>(*original);
  C_KWJsonObject assigned;
  assigned.Assign(original->Get(QStringLiteral("list")));
  original->Get(QStringLiteral("list"))->At(1)->Insert(QStringLiteral("in"), new C_KWJsonObject(7));
  original.reset();
  EXPECT_EQ(copy->Get(QStringLiteral("list"))->At(1)->Get(QStringLiteral("in"))->GetString(), QStringLiteral("x"));
  EXPECT_EQ(assigned.Count(), 3);
  EXPECT_EQ(assigned.At(2)->At(1)->GetInt(), 3);

  // The container pointers themselves, and changes made through them.
  auto viaMap = read();
  C_KWJsonObject::Map* members = viaMap->GetMap();
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(members->keys(), (QStringList{"list", "name", "obj"}));
  delete members->take(QStringLiteral("name"));
  EXPECT_EQ(viaMap->Keys(), (QStringList{"list", "obj"}));
  C_KWJsonObject::List* elements = viaMap->Get(QStringLiteral("list"))->GetList();
  ASSERT_NE(elements, nullptr);
  EXPECT_EQ(elements->size(), 3);
  EXPECT_EQ(viaMap->GetList(), nullptr);

  // Cleared before use, parsed over, removed from, grown: the same as a tree
  // read by the general reader and treated alike.
  auto treat = [&text](C_KWJsonObject& tree) {
    tree.Get(QStringLiteral("obj"))->Clear();
    EXPECT_EQ(tree.Get(QStringLiteral("obj"))->Keys(), QStringList());
    EXPECT_TRUE(tree.Parse(text.data(), static_cast<int>(text.size())));
    EXPECT_TRUE(tree.Get(QStringLiteral("obj"))->Get(QStringLiteral("k"))->GetBool());
    EXPECT_FALSE(tree.Get(QStringLiteral("obj"))->RemoveAll());
    tree.Get(QStringLiteral("list"))->AppendInt(4);
    tree.Get(QStringLiteral("list"))->Prepend(new C_KWJsonObject(0));
    tree.Get(QStringLiteral("list"))->At(3)->RemoveAll();
    EXPECT_TRUE(tree.Remove(QStringLiteral("name")));
    return tree.ToString();
  };
  auto lazy = read();
  std::unique_ptr<C_KWJsonObject> made(C_KWJsonObject::FromText(QString::fromStdString(text)));
  EXPECT_EQ(treat(*lazy), treat(*made));
  EXPECT_EQ(lazy->Get(QStringLiteral("list"))->Count(), 5);
}

// Values read from UTF-8 text live in blocks of the document: one taken out
// of its list or map, at any depth, outlives the tree it came from together
// with everything it holds, read or not; copies of parts not yet read are
// read on their own, before and after the original.
TEST(JsonRead, ValuesTakenOutOfTheTreeOutliveIt) {
  std::string text = "[";
  for (int i = 0; i < 300; ++i)
    text += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i) + ",\"tag\":\"seen\",\"in\":[[\"deep " +
            std::to_string(i) + "\"],{\"k\":\"v\"}]}";
  text += "]";
  auto read = [&text] { return std::unique_ptr<C_KWJsonObject>(C_KWJsonObject::FromUtf8(text.data(), int(text.size()))); };

  auto tree = read();
  // Read through At and Get first, then handed out.
  EXPECT_EQ(tree->At(7)->Get(QStringLiteral("in"))->At(0)->At(0)->GetString(), QStringLiteral("deep 7"));
  std::unique_ptr<C_KWJsonObject> inner(tree->At(8)->Get(QStringLiteral("in"))->GetList()->takeAt(0));
  C_KWJsonObject* unread = tree->At(9);
  std::unique_ptr<C_KWJsonObject> copy(new C_KWJsonObject(*unread->Get(QStringLiteral("in"))));
  C_KWJsonObject::Map* members = tree->At(10)->GetMap();
  std::unique_ptr<C_KWJsonObject> tag(members->take(QStringLiteral("tag")));
  std::unique_ptr<C_KWJsonObject> nested(members->take(QStringLiteral("in")));
  EXPECT_EQ(unread->Get(QStringLiteral("in"))->At(1)->Get(QStringLiteral("k"))->GetString(), QStringLiteral("v"));
  std::unique_ptr<C_KWJsonObject> item(tree->GetList()->takeAt(7));
  tree.reset();
  EXPECT_EQ(item->Get(QStringLiteral("n"))->GetInt(), 7);
  EXPECT_EQ(item->Get(QStringLiteral("tag"))->GetString(), QStringLiteral("seen"));
  EXPECT_EQ(inner->At(0)->GetString(), QStringLiteral("deep 8"));
  EXPECT_EQ(copy->At(0)->At(0)->GetString(), QStringLiteral("deep 9"));
  EXPECT_EQ(copy->At(1)->Keys(), QStringList{QStringLiteral("k")});
  EXPECT_EQ(tag->GetString(), QStringLiteral("seen"));
  EXPECT_EQ(nested->At(0)->At(0)->GetString(), QStringLiteral("deep 10"));
  item.reset();
  EXPECT_EQ(nested->ToString(), QStringLiteral("[[\"deep 10\"], \n{\n\t\"k\" : \"v\"\n}]"));

  // A part copied before it is read, then the original read and changed.
  auto again = read();
  C_KWJsonObject first(*again->At(0));
  C_KWJsonObject second(*again->At(0));
  again->At(0)->Get(QStringLiteral("in"))->At(0)->GetStringPtr();
  again->At(0)->Get(QStringLiteral("in"))->At(0)->AppendInt(5);
  EXPECT_EQ(again->At(0)->Get(QStringLiteral("in"))->At(0)->Count(), 2);
  again.reset();
  EXPECT_EQ(first.Get(QStringLiteral("in"))->At(0)->Count(), 1);
  EXPECT_EQ(second.Get(QStringLiteral("in"))->At(0)->At(0)->GetString(), QStringLiteral("deep 0"));
  EXPECT_EQ(first.ToString(), second.ToString());
}

// Short texts of a document are cut from blocks they share, as Qt's strings
// share data: each must still change on its own, outlive the tree, and end
// in a NUL as any string does.
TEST(JsonRead, TextsReadShareNothingVisible) {
  const std::string text = "[\"ab\", \"c\\u00e9d\", \"\", \"efgh\", \"" + std::string(300, 'x') +
                           "\", \"h\xC3\xA9\", [\"in\"], \"last\"]";
  std::unique_ptr<C_KWJsonObject> tree(C_KWJsonObject::FromUtf8(text.data(), static_cast<int>(text.size())));
  ASSERT_EQ(tree->Count(), 8);
  QString* first = tree->At(0)->GetStringPtr();
  first->prepend(QLatin1Char('<'));
  first->append(QString(5000, QLatin1Char('y')));
  tree->At(3)->GetStringPtr()->replace(0, 1, QStringLiteral("E"));
  tree->At(7)->GetStringPtr()->chop(1);
  EXPECT_EQ(*first, QLatin1Char('<') + QStringLiteral("ab") + QString(5000, QLatin1Char('y')));
  EXPECT_EQ(tree->At(1)->GetString(), QString::fromUtf8("c\xC3\xA9" "d"));
  EXPECT_TRUE(tree->At(2)->GetString().isEmpty());
  EXPECT_EQ(tree->At(3)->GetString(), QStringLiteral("Efgh"));
  EXPECT_EQ(tree->At(4)->GetString(), QString(300, QLatin1Char('x')));
  EXPECT_EQ(tree->At(5)->GetString(), QString::fromUtf8("h\xC3\xA9"));
  EXPECT_EQ(tree->At(7)->GetString(), QStringLiteral("las"));
  QStringList kept;
  for (int i = 0; i < tree->Count(); ++i) kept.append(tree->At(i)->GetString());
  // A text copied out and changed leaves the tree's as it was.
  kept[1][0] = QLatin1Char('C');
  EXPECT_EQ(tree->At(1)->GetString(), QString::fromUtf8("c\xC3\xA9" "d"));
  // The store outlives the values made so far while a container is pending.
  const QString inner = tree->At(6)->At(0)->GetString();
  tree.reset();
  for (QString& one : kept) one.append(QStringLiteral("!"));
  EXPECT_EQ(kept, QStringList({QLatin1Char('<') + QStringLiteral("ab") + QString(5000, QLatin1Char('y')) + "!",
                               QString::fromUtf8("C\xC3\xA9" "d!"), "!", "Efgh!", QString(300, QLatin1Char('x')) + "!",
                               QString::fromUtf8("h\xC3\xA9!"), "!", "las!"}));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(inner.utf16())), u"in");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(kept[3].utf16())), u"Efgh!");
}

TEST(JsonRead, ConstReadersOnManyThreadsMakeEachValueOnce) {
  std::string text = "[";
  for (int i = 0; i < 2000; ++i) text += (i ? "," : "") + std::string("{\"i\":") + std::to_string(i) + ",\"a\":[\"s\"]}";
  text += "]";
  std::unique_ptr<const C_KWJsonObject> tree(C_KWJsonObject::FromUtf8(text.data(), static_cast<int>(text.size())));
  std::vector<std::vector<const C_KWJsonObject*>> seen(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    std::vector<const C_KWJsonObject*>& mine = seen[t];
    // Half the threads read through At, Keys and Get, half through the lists
    // and maps themselves, which each thread may be the first to make.
    if (t % 2 == 0) {
      threads.emplace_back([&tree, &mine] {
        for (int i = 0; i < tree->Count(); ++i) {
          const C_KWJsonObject* item = tree->At(i);
          mine.push_back(item);
          mine.push_back(item->Get(QStringLiteral("a"))->At(0));
          if (item->Keys() != QStringList({"a", "i"}) || item->Get(QStringLiteral("i"))->GetInt() != i)
            mine.push_back(nullptr);
        }
      });
    } else {
      threads.emplace_back([&tree, &mine] {
        const C_KWJsonObject::List* items = tree->GetList();
        for (int i = 0; i < items->size(); ++i) {
          const C_KWJsonObject::Map* members = items->at(i)->GetMap();
          mine.push_back(items->at(i));
          mine.push_back(members->value(QStringLiteral("a"))->GetList()->at(0));
          if (members->keys() != QStringList({"a", "i"}) || members->value(QStringLiteral("i"))->GetInt() != i)
            mine.push_back(nullptr);
        }
      });
    }
  }
  for (std::thread& t : threads) t.join();
  // Every thread found the very same values, each made once.
  for (const auto& mine : seen) EXPECT_EQ(mine, seen[0]);
  EXPECT_EQ(seen[0].size(), 4000u);
}

}  // namespace
