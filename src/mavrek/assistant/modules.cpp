// The registry of method modules: the built-in ones, one per prompting
// method, and those registered at run time (tests script modules with it).
#include <map>
#include <mutex>
#include <utility>

#include "mavrek/assistant/errors.h"
#include "mavrek/assistant/genai.h"
#include "mavrek/assistant/methods.h"

namespace mavrek::genai {
namespace {

// Wraps one Method as a module named MODULE_PREFIX plus its key, with both lambdas forwarding to
// the shared run functions. The lambdas capture the Method by reference, so the vector that
// methods() returns must outlive every module built here.
std::shared_ptr<const MethodModule> built_in_module(const Method& method) {
  auto module = std::make_shared<MethodModule>();
  module->name = std::string(MODULE_PREFIX) + std::string(method.key);
  module->generative_solve = [&method](const Value& prompt_input, const std::string& model_path,
                                       const std::string& data_path, const std::optional<std::string>& model_name,
                                       const std::optional<std::string>& llm_provider, const Progress& progress) {
    return run_generative_solve(method, prompt_input, model_path, data_path, model_name, llm_provider, progress);
  };
  module->generative_feedback = [&method](const Value& prompt_input, const std::string& model_path,
                                          const std::string& data_path, const std::optional<std::string>& model_name,
                                          const std::optional<std::string>& llm_provider, const Progress& progress) {
    return run_generative_feedback(method, prompt_input, model_path, data_path, model_name, llm_provider, progress);
  };
  return module;
}

// Built once on first use; the function-local static makes that initialisation thread-safe. If two
// keys ever collided, emplace would keep the first module.
const std::map<std::string, std::shared_ptr<const MethodModule>, std::less<>>& built_in_modules() {
  static const auto modules = [] {
    std::map<std::string, std::shared_ptr<const MethodModule>, std::less<>> table;
    for (const Method& method : methods()) {
      auto module = built_in_module(method);
      table.emplace(module->name, module);
    }
    return table;
  }();
  return modules;
}

// Run-time registrations keyed by full dotted name; the mutex guards every access to factories.
struct Registrations {
  std::mutex lock;
  std::map<std::string, ModuleFactory, std::less<>> factories;
};

Registrations& registrations() {
  static Registrations* instance = new Registrations;  // outlives workers still importing at exit
  return *instance;
}

// Requires methods() to be non-empty, since its first entry is the default.
const Method& default_method() { return methods().front(); }

// Top of this thread's stack of InterruptScopes; it is null when no scope is open.
thread_local const std::atomic<bool>* innermost_interrupt = nullptr;

}  // namespace

// Saves the enclosing scope's flag and makes this one current for the thread. Nested scopes must
// end in reverse order, which block scoping gives.
InterruptScope::InterruptScope(const std::atomic<bool>& interrupted) : outer_(innermost_interrupt) {
  innermost_interrupt = &interrupted;
}

InterruptScope::~InterruptScope() { innermost_interrupt = outer_; }

const std::atomic<bool>* InterruptScope::current() { return innermost_interrupt; }

// A registered factory takes precedence over a built-in of the same name. The factory is copied
// under the lock, so an unregister during the call cannot destroy it mid-call. Built-in modules
// are shared instances, while a factory may return a new one on each import.
std::shared_ptr<const MethodModule> import_module(std::string_view dotted_name) {
  ModuleFactory factory;
  {
    Registrations& r = registrations();
    std::lock_guard guard(r.lock);
    if (auto it = r.factories.find(dotted_name); it != r.factories.end()) factory = it->second;
  }
  if (factory) return factory();  // outside the lock: a factory may block or import
  const auto& modules = built_in_modules();
  if (auto it = modules.find(dotted_name); it != modules.end()) return it->second;
  // Unknown names throw ImportError, with the name quoted by py_str_repr.
  throw ImportError("No module named " + py_str_repr(dotted_name));
}

// Registering a name a second time replaces the earlier factory.
void register_module(std::string dotted_name, ModuleFactory factory) {
  Registrations& r = registrations();
  std::lock_guard guard(r.lock);
  r.factories.insert_or_assign(std::move(dotted_name), std::move(factory));
}

// Only run-time registrations can be removed, so a built-in name returns false. Removing a
// registration that shadowed a built-in makes the built-in importable again.
bool unregister_module(std::string_view dotted_name) {
  Registrations& r = registrations();
  std::lock_guard guard(r.lock);
  auto it = r.factories.find(dotted_name);
  if (it == r.factories.end()) return false;
  r.factories.erase(it);
  return true;
}

// Keys follow the order of methods(), default first, without the module prefix.
std::vector<std::string> method_keys() {
  std::vector<std::string> keys;
  for (const Method& method : methods()) keys.emplace_back(method.key);
  return keys;
}

namespace mavrek_generative {

// Both entry points of the default module run the first method of methods().
Value generative_solve(const Value& prompt_input, const std::string& model_path, const std::string& data_path,
                       const std::optional<std::string>& model_name, const std::optional<std::string>& llm_provider,
                       const Progress& progress) {
  return run_generative_solve(default_method(), prompt_input, model_path, data_path, model_name, llm_provider,
                              progress);
}

Value generative_feedback(const Value& prompt_input, const std::string& model_path, const std::string& data_path,
                          const std::optional<std::string>& model_name, const std::optional<std::string>& llm_provider,
                          const Progress& progress) {
  return run_generative_feedback(default_method(), prompt_input, model_path, data_path, model_name, llm_provider,
                                 progress);
}

}  // namespace mavrek_generative
}  // namespace mavrek::genai
