// SPDX-License-Identifier: MIT
// The UDR module's message layouts against the routine catalogue
// (tools/routines/routines.txt, as src/udr/routines.h holds it). The test
// loads the built module as the engine does, takes the factories it
// registers through a plugin of its own, and has each factory describe its
// messages to a recording metadata builder, which is how the engine learns
// them: the types, lengths and order found there must be the SQL types the
// catalogue (and so every declaration) gives. No engine runs.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#define FB_UDR_STATUS_TYPE ::Firebird::CheckStatusWrapper
#include <firebird/UdrCppEngine.h>

#include "udr/routines.h"

namespace {

using ::Firebird::CheckStatusWrapper;

// A status that holds whether an error was set; enough for the module's
// registration and setup, which set none unless something is wrong.
class RecordingStatus : public ::Firebird::IStatusImpl<RecordingStatus, CheckStatusWrapper> {
 public:
  void dispose() {}
  void init() { errors_ = false; }
  unsigned getState() const { return errors_ ? STATE_ERRORS : 0; }
  void setErrors2(unsigned, const intptr_t *) { errors_ = true; }
  void setWarnings2(unsigned, const intptr_t *) {}
  void setErrors(const intptr_t *) { errors_ = true; }
  void setWarnings(const intptr_t *) {}
  const intptr_t *getErrors() const { return kNone; }
  const intptr_t *getWarnings() const { return kNone; }
  IStatus *clone() const { return nullptr; }

 private:
  static constexpr intptr_t kNone[] = {1, 0, 0};
  bool errors_ = false;
};

// One field as a message's setup describes it.
struct Field {
  unsigned type = 0;
  unsigned length = 0;
  int scale = 0;
  unsigned charset = 0;
};

// Records what a message's setup declares, field by field.
class RecordingBuilder : public ::Firebird::IMetadataBuilderImpl<RecordingBuilder, CheckStatusWrapper> {
 public:
  std::vector<Field> fields;

  void addRef() {}
  int release() { return 1; }
  void setType(CheckStatusWrapper *, unsigned index, unsigned type) { At(index).type = type; }
  void setSubType(CheckStatusWrapper *, unsigned, int) {}
  void setLength(CheckStatusWrapper *, unsigned index, unsigned length) { At(index).length = length; }
  void setCharSet(CheckStatusWrapper *, unsigned index, unsigned charset) { At(index).charset = charset; }
  void setScale(CheckStatusWrapper *, unsigned index, int scale) { At(index).scale = scale; }
  void truncate(CheckStatusWrapper *, unsigned count) { fields.resize(count); }
  void moveNameToIndex(CheckStatusWrapper *, const char *, unsigned) {}
  void remove(CheckStatusWrapper *, unsigned index) { fields.erase(fields.begin() + index); }
  unsigned addField(CheckStatusWrapper *) {
    fields.emplace_back();
    return static_cast<unsigned>(fields.size() - 1);
  }
  ::Firebird::IMessageMetadata *getMetadata(CheckStatusWrapper *) { return nullptr; }
  // Firebird 4.0 and later add these to the builder; 3.0's headers have no
  // such methods, and there they are merely unused.
  void setField(CheckStatusWrapper *, unsigned, const char *) {}
  void setRelation(CheckStatusWrapper *, unsigned, const char *) {}
  void setOwner(CheckStatusWrapper *, unsigned, const char *) {}
  void setAlias(CheckStatusWrapper *, unsigned, const char *) {}

 private:
  Field &At(unsigned index) {
    if (index >= fields.size()) fields.resize(index + 1);
    return fields[index];
  }
};

// Takes the factories the module registers, by name.
class RecordingPlugin : public ::Firebird::IUdrPluginImpl<RecordingPlugin, CheckStatusWrapper> {
 public:
  std::map<std::string, ::Firebird::IUdrFunctionFactory *> functions;
  std::map<std::string, ::Firebird::IUdrProcedureFactory *> procedures;
  std::vector<std::string> triggers;

  ::Firebird::IMaster *getMaster() { return nullptr; }
  void registerFunction(CheckStatusWrapper *, const char *name,
                        ::Firebird::IUdrFunctionFactory *factory) {
    functions[name] = factory;
  }
  void registerProcedure(CheckStatusWrapper *, const char *name,
                         ::Firebird::IUdrProcedureFactory *factory) {
    procedures[name] = factory;
  }
  void registerTrigger(CheckStatusWrapper *, const char *name, ::Firebird::IUdrTriggerFactory *) {
    triggers.push_back(name);
  }
};

// The field an SQL type of the catalogue must be passed in: Firebird's
// type code and length, scale 0.
Field Expected(const std::string &sql_type) {
  static const std::map<std::string, Field> kFields = {
      {"SMALLINT", {SQL_SHORT, 2, 0, 0}},     {"INTEGER", {SQL_LONG, 4, 0, 0}},
      {"BIGINT", {SQL_INT64, 8, 0, 0}},       {"DOUBLE PRECISION", {SQL_DOUBLE, 8, 0, 0}},
      {"BOOLEAN", {SQL_BOOLEAN, 1, 0, 0}},
  };
  auto it = kFields.find(sql_type);
  EXPECT_NE(it, kFields.end()) << "no expected field for the SQL type " << sql_type;
  return it == kFields.end() ? Field{} : it->second;
}

std::string Describe(const Field &f) {
  return "type " + std::to_string(f.type) + " length " + std::to_string(f.length) + " scale " +
         std::to_string(f.scale);
}

// The module, loaded once and never unloaded (its unload detector keeps a
// pointer to unload_flag), with what it registered.
struct Module {
  RecordingPlugin plugin;
  FB_BOOLEAN unload_flag = FB_FALSE;
  std::string error;

  Module() {
    void *handle = dlopen(QUARVEL_UDR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      error = dlerror();
      return;
    }
    using EntryPoint = FB_BOOLEAN *(*)(::Firebird::IStatus *, FB_BOOLEAN *, ::Firebird::IUdrPlugin *);
    auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, "firebird_udr_plugin"));
    if (entry == nullptr) {
      error = "no firebird_udr_plugin";
      return;
    }
    RecordingStatus status;
    entry(&status, &unload_flag, &plugin);
    if (status.getState() != 0) error = "the registration set an error";
  }
};

Module &LoadedModule() {
  static Module module;
  return module;
}

// Runs a factory's setup, recording both messages.
template <typename Factory>
void DescribeMessages(Factory *factory, RecordingBuilder &in, RecordingBuilder &out) {
  RecordingStatus status;
  CheckStatusWrapper wrapper(&status);
  factory->setup(&wrapper, nullptr, nullptr, &in, &out);
  EXPECT_EQ(status.getState(), 0u);
}

TEST(RoutineCatalogue, ModuleRegistersExactlyTheCataloguedRoutines) {
  Module &module = LoadedModule();
  ASSERT_EQ(module.error, "");
  std::vector<std::string> functions, procedures, catalogued_functions, catalogued_procedures;
  for (const auto &f : module.plugin.functions) functions.push_back(f.first);
  for (const auto &p : module.plugin.procedures) procedures.push_back(p.first);
  for (const auto &r : quarvel_udr_routines::kRoutines) {
    (r.procedure ? catalogued_procedures : catalogued_functions).push_back(r.name);
  }
  std::sort(catalogued_functions.begin(), catalogued_functions.end());
  std::sort(catalogued_procedures.begin(), catalogued_procedures.end());
  EXPECT_EQ(functions, catalogued_functions);
  EXPECT_EQ(procedures, catalogued_procedures);
  EXPECT_TRUE(module.plugin.triggers.empty());
}

// Each routine's input message holds its arguments in order with their
// SQL types; a function with a fixed-size result has it as its one output
// field; a VARCHAR result and a procedure's columns have no output message
// (the routine reads the declared layout from the engine).
TEST(RoutineCatalogue, MessageLayoutsAreTheDeclaredTypes) {
  Module &module = LoadedModule();
  ASSERT_EQ(module.error, "");
  for (const auto &r : quarvel_udr_routines::kRoutines) {
    SCOPED_TRACE(r.name);
    RecordingBuilder in, out;
    if (r.procedure) {
      auto it = module.plugin.procedures.find(r.name);
      ASSERT_NE(it, module.plugin.procedures.end());
      DescribeMessages(it->second, in, out);
    } else {
      auto it = module.plugin.functions.find(r.name);
      ASSERT_NE(it, module.plugin.functions.end());
      DescribeMessages(it->second, in, out);
    }
    ASSERT_EQ(in.fields.size(), r.argument_count);
    for (unsigned i = 0; i < r.argument_count; ++i) {
      EXPECT_EQ(Describe(in.fields[i]), Describe(Expected(r.arguments[i].type)))
          << "argument " << i + 1 << ", " << r.arguments[i].name << " " << r.arguments[i].type;
    }
    const bool fixed_result = !r.procedure && std::string(r.result).rfind("VARCHAR", 0) != 0;
    ASSERT_EQ(out.fields.size(), fixed_result ? 1u : 0u);
    if (fixed_result) {
      EXPECT_EQ(Describe(out.fields[0]), Describe(Expected(r.result))) << "the result " << r.result;
    }
  }
}

}  // namespace
