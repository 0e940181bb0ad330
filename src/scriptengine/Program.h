// A compiled script: its nodes, types, routines and global slots.
#pragma once

#include <unordered_map>

#include "scriptengine/Lexer.h"
#include "scriptengine/Nodes.h"

namespace tessaron::scriptengine {

struct Program {
  // The standard scope with the host's declarations, shared read-only with
  // every program compiled against the same declarations: its types and
  // routines outlive the nodes that use them.
  std::shared_ptr<const void> Host;
  // The functions of the host routines, by their HostSlot.
  std::vector<HostFunction> HostFunctions;
  std::vector<std::unique_ptr<Node>> Nodes;
  std::vector<std::unique_ptr<Type>> Types;
  std::vector<std::unique_ptr<Routine>> Routines;
  std::vector<Type*> GlobalTypes;
  std::vector<std::pair<int, Value>> GlobalInits;  // typed constants
  Stmt* Main = nullptr;
  std::unordered_map<std::string, Routine*> GlobalRoutines;
  const Type* ExceptionClass = nullptr;
  const Type* ObjectClass = nullptr;
  std::unordered_map<std::string, const Type*> Classes;  // lower-case name -> class
};

// A registered host declaration, applied when compiling.
struct HostDecl {
  enum Kind { Function, Constant, TypeDecl, Class, Interface } K = Function;
  std::string Name, Text, Parent, GUID;
  std::vector<std::string> Operations;
  HostFunction Fn;
  Value V;
};

struct CompileInput {
  const std::string* Source = nullptr;
  const std::vector<HostDecl>* Decls = nullptr;
  std::set<std::string> Defines;
  const Script::IncludeHandler* Includes = nullptr;
};

struct CompileOutput {
  std::unique_ptr<Program> Prog;
  std::vector<CompileMessage> Messages;
  std::vector<std::string> Rejected;
};

CompileOutput CompileProgram(const CompileInput& iInput);

}  // namespace tessaron::scriptengine
