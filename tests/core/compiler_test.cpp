/*
 * Tests the bytecode compiler by comparing disassembled code with expected text, and by inspecting
 * prototypes, constant pools, closure templates, spans, docs and errors. The last test runs forms
 * through a Runtime to check that compiled code computes what the forms mean. CompilerTest owns
 * one VM built with the native table and compiles into it, so expectations look up native indexes
 * and global slots in that same VM. Definitions reserve global slots in that VM during
 * compilation, so slot lookups see what earlier compiles in the same test reserved.
 */
#include "compiler/compiler.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "natives/table.h"
#include "reader.h"
#include "runtime/runtime.h"
#include "vm/opcode.h"
#include "vm/vm.h"

namespace quorvel {
namespace {

// top indexes the top-level prototype in output.prototypes; function prototypes come before it,
// and in these tests the top level is the last entry.
struct Compiled {
  CompileOutput output;
  uint32_t top = 0;
};

class CompilerTest : public ::testing::Test {
 protected:
  Result<Compiled, CompileError> compile_value(const Value& form) {
    // finish is reached only after a successful compile and consumes the compiler, turning its
    // accumulated prototypes and constants into the output.
    Compiler compiler = Compiler::with_vm(vm);
    auto top = compiler.compile(form);
    if (!top) return make_err(std::move(top).error());
    return Compiled{std::move(compiler).finish(), *top};
  }

  Result<Compiled, CompileError> compile(std::string_view source) {
    Reader reader(std::string(source), 0);
    auto form = reader.read_form();
    if (!form) {
      ADD_FAILURE() << "cannot read " << source << ": " << form.error().display();
      // This error only satisfies the return type; the real cause was already reported by
      // ADD_FAILURE.
      return make_err(CompileError::invalid_syntax("unreadable test source", std::nullopt));
    }
    return compile_value(*form);
  }

  // The code of a prototype, one instruction per line without its position,
  // heap references shown as "heap".
  std::string code(const Prototype& proto) {
    const std::string text = disassemble(proto, &vm.interner());
    std::string out;
    size_t line = 0;
    // Every disassembled line is taken to end in a newline; the first five characters of each, its
    // position, are dropped.
    while (line < text.size()) {
      const size_t end = text.find('\n', line);
      out += text.substr(line + 5, end - line - 5) + "\n";
      line = end + 1;
    }
    // Heap references carry index digits the expectations should not depend on, so each heap(NvM)
    // becomes the word heap.
    return std::regex_replace(out, std::regex(R"(heap\(\d+v\d+\))"), "heap");
  }

  // The code of the top-level prototype of a source form.
  std::string code(std::string_view source) {
    auto compiled = compile(source);
    if (!compiled) {
      ADD_FAILURE() << source << ": " << compiled.error().display();
      return "";
    }
    return code(compiled->output.prototypes[compiled->top]);
  }

  // The position in the native table, which is the first operand CallNative shows.
  std::string native(std::string_view name) {
    const auto natives = vm.natives();
    for (size_t i = 0; i < natives.size(); ++i) {
      if (natives[i].name == name) return std::to_string(i);
    }
    ADD_FAILURE() << "no native " << name;
    return "";
  }

  std::string global_slot(std::string_view name) {
    // A name with no slot gives 99999, a number no expected code contains, so the mismatch shows
    // in the comparison.
    return std::to_string(vm.global_slot(vm.interner().intern(name)).value_or(99999));
  }

  const ClauseList& template_clauses(const Compiled& compiled, uint16_t constant) {
    // The template lives in the output's constant heap and is reached through the top prototype's
    // constant; std::get throws if that constant is not a template.
    const VMValue ref = compiled.output.prototypes[compiled.top].constants.at(constant);
    return std::get<ClosureTemplate>(*compiled.output.constants.get(ref.as_heap())).clauses;
  }

  // One VM per test, so each compile in a test sees the globals, slots and types that earlier
  // compiles reserved.
  VM vm{build_native_table()};
};

TEST_F(CompilerTest, InlineOperatorsByNameAndOperandCount) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // Inlining follows name and operand count. + and - with n operands chain n-1 Add or Sub
  // instructions, and (- 5) becomes Neg, while (+ 5) and (+) fall back to CallNative. Comparisons
  // inline with two operands, but (< 1 2 3) is a native call. mod and rem both emit Mod.
  const Case cases[] = {
      {"(+ 1 2 3)", "LoadConst 0 ; 1\nLoadConst 1 ; 2\nAdd\nLoadConst 2 ; 3\nAdd\nReturn\n"},
      {"(- 1 2 3)", "LoadConst 0 ; 1\nLoadConst 1 ; 2\nSub\nLoadConst 2 ; 3\nSub\nReturn\n"},
      {"(* 2 3)", "LoadConst 0 ; 2\nLoadConst 1 ; 3\nMul\nReturn\n"},
      {"(/ 2 3)", "LoadConst 0 ; 2\nLoadConst 1 ; 3\nDiv\nReturn\n"},
      {"(- 5)", "LoadConst 0 ; 5\nNeg\nReturn\n"},
      {"(+ 5)", "LoadConst 0 ; 5\nCallNative " + native("+") + " 1\nReturn\n"},
      {"(+)", "CallNative " + native("+") + " 0\nReturn\n"},
      {"(< 1 2 3)", "LoadConst 0 ; 1\nLoadConst 1 ; 2\nLoadConst 2 ; 3\nCallNative " + native("<") +
                        " 3\nReturn\n"},
      {"(>= 1 2)", "LoadConst 0 ; 1\nLoadConst 1 ; 2\nGe\nReturn\n"},
      {"(mod -7 2)", "LoadConst 0 ; -7\nLoadConst 1 ; 2\nMod\nReturn\n"},
      {"(rem -7 2)", "LoadConst 0 ; -7\nLoadConst 1 ; 2\nMod\nReturn\n"},
      {"(not= 1 2)", "LoadConst 0 ; 1\nLoadConst 1 ; 2\nNotEq\nReturn\n"},
      {"(not 0)", "LoadConst 0 ; 0\nNot\nReturn\n"},
      // By name: a local called + is not consulted.
      {"(let [+ -] (+ 1 2))",
       "LoadGlobalSlot " + global_slot("-") +
           "\nStoreLocal 0\nLoadConst 0 ; 1\nLoadConst 1 ; 2\nAdd\nReturn\n"},
      {"(count [1 2])", "LoadConst 0 ; 1\nLoadConst 1 ; 2\nMakeVector 2\nCallNative " +
                            native("count") + " 1\nReturn\n"},
      // A visible local stops the direct native call.
      {"(let [count (fn [x] 0)] (count [1 2]))",
       "MakeClosure 0 0\nStoreLocal 0\nLoadConst 0 ; 1\nLoadConst 1 ; 2\nMakeVector 2\n"
       "LoadLocal 0\nCall 1\nReturn\n"},
      {"(console/print \"hi\")", "LoadConst 0 ; heap\nPerformOp 1 2 1 ; console/print\nReturn\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(code(c.source), c.expected) << c.source;
}

TEST_F(CompilerTest, EffectForms) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // effect compiles to a flat vector of name and arity constants, with (log [msg]) contributing
  // log and 1, handed to the global __make_effect__. perform emits one Perform after its
  // arguments, and the ns/ qualifier of ns/Log is absent from it. with-handler pushes the handler
  // value, then PushHandler, the body and PopHandler.
  const Case cases[] = {
      {"(effect (log [msg]) (ask []))",
       "LoadConst 0 ; log\nLoadConst 1 ; 1\nLoadConst 2 ; ask\nLoadConst 3 ; 0\nMakeVector 4\n"
       "LoadGlobal 4 ; __make_effect__\nCall 1\nReturn\n"},
      {"(effect)", "MakeVector 0\nLoadGlobal 0 ; __make_effect__\nCall 1\nReturn\n"},
      {"(perform Log 1 2)", "LoadConst 0 ; 1\nLoadConst 1 ; 2\nPerform 2 2 ; Log\nReturn\n"},
      {"(perform ns/Log)", "Perform 0 0 ; Log\nReturn\n"},
      {"(Log/log 1)", "LoadConst 0 ; 1\nPerformOp 1 2 1 ; Log/log\nReturn\n"},
      {"(with-handler Log nil)",
       "LoadConst 0 ; nil\nPushHandler 1 ; Log\nLoadConst 0 ; nil\n"
       "PopHandler 0\nReturn\n"},
      {"(with-handler [Log] (Log/log \"x\") :handle (log [m k] (k nil)))",
       "LoadConst 0 ; log\nMakeClosure 0 0\nMakeMap 1\nPushHandler 1 ; Log\n"
       "LoadConst 2 ; heap\nPerformOp 1 0 1 ; Log/log\nPopHandler 0\nReturn\n"},
      // A recur leaving the handled body removes the record first.
      {"(loop [i 0] (with-handler Log nil (recur 1)))",
       "LoadConst 0 ; 0\nStoreLocal 0\nLoadConst 1 ; nil\nPushHandler 2 ; Log\n"
       "LoadConst 3 ; 1\nStoreLocal 0\nPopHandler 1\nJump -6 ; -> 0002\nLoadConst 1 ; nil\n"
       "PopHandler 0\nReturn\n"},
  };
  for (const Case& c : cases) {
    auto compiled = compile(c.source);
    ASSERT_TRUE(compiled) << c.source << ": " << compiled.error().display();
    // The last prototype is read because handler clauses add their own prototypes before the top
    // level.
    EXPECT_EQ(code(compiled->output.prototypes.back()), c.expected) << c.source;
  }
}

TEST_F(CompilerTest, DefdataBindsConstructorsThenPredicates) {
  // Types are counted first because defdata registers its type in the VM during compilation, not
  // when the code runs.
  const size_t types_before = vm.types().types().size();
  auto compiled = compile("(defdata T (A) (B [x y]))");
  ASSERT_TRUE(compiled) << compiled.error().display();
  const std::vector<Prototype>& protos = compiled->output.prototypes;
  // Constructors A and B are bound first as plain closures, then the predicates A?, B? and T? from
  // closure templates. Each DefineGlobal is followed by Pop, and the form yields nil.
  EXPECT_EQ(code(protos.back()),
            "MakeClosure 0 0\nDup\nDefineGlobal 0 ; A\nPop\n"
            "MakeClosure 1 0\nDup\nDefineGlobal 1 ; B\nPop\n"
            "MakeClosureFromTemplate 2 0 ; heap\nDup\nDefineGlobal 3 ; A?\nPop\n"
            "MakeClosureFromTemplate 4 0 ; heap\nDup\nDefineGlobal 5 ; B?\nPop\n"
            "MakeClosureFromTemplate 6 0 ; heap\nDup\nDefineGlobal 7 ; T?\nPop\n"
            "LoadConst 8 ; nil\nReturn\n");
  // The new type's id is the count of types before it, as it is appended at the end.
  const auto id = static_cast<uint16_t>(types_before);
  EXPECT_EQ(code(protos[0]), "MakeVariant " + std::to_string(id) + " 0\nReturn\n");
  // The second MakeVariant operand is the variant index. B pushes its two parameters and builds
  // variant 1 from them, while A builds variant 0 with no fields.
  EXPECT_EQ(code(protos[1]),
            "LoadLocal 0\nLoadLocal 1\nMakeVariant " + std::to_string(id) + " 1\nReturn\n");
  // The type is registered while compiling, its field-less variant with its singleton.
  ASSERT_EQ(vm.types().types().size(), types_before + 1);
  const TypeDef& type = vm.types().types().back();
  ASSERT_EQ(type.variants.size(), 2u);
  EXPECT_TRUE(type.variants[0].singleton.has_value());
  EXPECT_FALSE(type.variants[1].singleton.has_value());
  // field_index maps each field name to its position, y being B's second field.
  EXPECT_EQ(type.variants[1].field_index.at(vm.interner().intern("y")), 1);
}

TEST_F(CompilerTest, FailingOperatorsRecordTheirSpan) {
  auto sum = compile("(+ 1 2 3)");
  ASSERT_TRUE(sum);
  // Spans are recorded only for instructions that can fail. For (+ 1 2 3) the code is LoadConst,
  // LoadConst, Add, LoadConst, Add, so the Adds sit at ip 2 and 4. The span covers the whole
  // nine-character source, 0 to 9. (= 1 2) records none.
  const auto& spans = sum->output.prototypes[sum->top].spans;
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].ip, 2u);
  EXPECT_EQ(spans[1].ip, 4u);
  EXPECT_EQ(spans[1].start, 0u);
  EXPECT_EQ(spans[1].end, 9u);
  auto equal = compile("(= 1 2)");
  ASSERT_TRUE(equal);
  EXPECT_TRUE(equal->output.prototypes[equal->top].spans.empty());
}

TEST_F(CompilerTest, SpecialFormShapes) {
  struct Case {
    std::string source;
    std::string expected;
  };
  // Jump offsets count from the next instruction. In (if true 1), JumpIfFalse 2 at position 1
  // lands at 1 + 1 + 2 = 4, the nil of the missing else, and in the loop Jump -9 at position 10
  // returns to 11 - 9 = 2, the loop test. and/or keep the tested value with Dup and Pop it only
  // when evaluation goes on. (def x 1 2) compiles only the 1, and an unknown head compiles to a
  // LoadGlobal by name rather than an error.
  const Case cases[] = {
      {"(do)", "LoadConst 0 ; nil\nReturn\n"},
      {"(and)", "LoadConst 0 ; true\nReturn\n"},
      {"(or)", "LoadConst 0 ; nil\nReturn\n"},
      {"(do 1 2)", "LoadConst 0 ; 1\nPop\nLoadConst 1 ; 2\nReturn\n"},
      {"(if true 1)",
       "LoadConst 0 ; true\nJumpIfFalse 2 ; -> 0004\nLoadConst 1 ; 1\nJump 1 ; -> 0005\n"
       "LoadConst 2 ; nil\nReturn\n"},
      {"(and 1 nil 2)",
       "LoadConst 0 ; 1\nDup\nJumpIfFalse 6 ; -> 0009\nPop\nLoadConst 1 ; nil\nDup\n"
       "JumpIfFalse 2 ; -> 0009\nPop\nLoadConst 2 ; 2\nReturn\n"},
      {"(or nil false)",
       "LoadConst 0 ; nil\nDup\nJumpIfTrue 2 ; -> 0005\nPop\nLoadConst 1 ; false\nReturn\n"},
      {"(let [x 1 x (+ x 1)] x)",
       "LoadConst 0 ; 1\nStoreLocal 0\nLoadLocal 0\nLoadConst 0 ; 1\nAdd\nStoreLocal 1\n"
       "LoadLocal 1\nReturn\n"},
      {"(loop [i 0] (if (< i 3) (recur (+ i 1)) i))",
       "LoadConst 0 ; 0\nStoreLocal 0\nLoadLocal 0\nLoadConst 1 ; 3\nLt\n"
       "JumpIfFalse 7 ; -> 0013\nLoadLocal 0\nLoadConst 2 ; 1\nAdd\nStoreLocal 0\n"
       "Jump -9 ; -> 0002\nLoadConst 3 ; nil\nJump 1 ; -> 0014\nLoadLocal 0\nReturn\n"},
      // The recur stores into the loop variable, not into the let's local.
      {"(loop [a (let [t 1] t)] (recur 2))",
       "LoadConst 0 ; 1\nStoreLocal 0\nLoadLocal 0\nStoreLocal 1\nLoadConst 1 ; 2\n"
       "StoreLocal 1\nJump -3 ; -> 0004\nLoadConst 2 ; nil\nReturn\n"},
      {"(assert false)",
       "LoadConst 0 ; false\nJumpIfTrue 4 ; -> 0006\nLoadConst 1 ; heap\n"
       "LoadGlobal 2 ; assert-failed\nCall 1\nJump 1 ; -> 0007\nLoadConst 3 ; nil\nReturn\n"},
      {"(def x 1 2)", "LoadConst 0 ; 1\nDup\nDefineGlobal 1 ; x\nReturn\n"},
      {"(undefined-thing)", "LoadGlobal 0 ; undefined-thing\nCall 0\nReturn\n"},
      {"'(a b)", "LoadConst 0 ; heap\nReturn\n"},
      {"()", "MakeList 0\nReturn\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(code(c.source), c.expected) << c.source;
}

TEST_F(CompilerTest, QuotedDataIsAnInternedConstant) {
  // Both quoted forms load constant 0, so equal quoted data is stored once in the output's
  // constants.
  auto quoted = compile("(do '(a [1]) '(a [1]))");
  ASSERT_TRUE(quoted);
  const Prototype& top = quoted->output.prototypes[quoted->top];
  EXPECT_EQ(code(top), "LoadConst 0 ; heap\nPop\nLoadConst 0 ; heap\nReturn\n");
  const auto& list = std::get<SeqData>(*quoted->output.constants.get(top.constants[0].as_heap()));
  EXPECT_FALSE(list.is_vector);
  ASSERT_EQ(list.items.size(), 2u);
  // The list holds the symbol a and a vector, the vector held as a heap reference among the list's
  // items.
  EXPECT_EQ(list.items.nth(0).name_key(), vm.interner().find("a"));
  EXPECT_TRUE(
      std::get<SeqData>(*quoted->output.constants.get(list.items.nth(1).as_heap())).is_vector);
}

TEST_F(CompilerTest, DefinitionsBindGlobalSlotsAndDocs) {
  // The next free global slot before compiling. def reserves it during compilation, so the a that
  // follows loads by slot, not by name.
  const std::string slot = std::to_string(vm.global_count());
  EXPECT_EQ(code("(do (def a \"the a\" 1) a)"),
            "LoadConst 0 ; 1\nDup\nDefineGlobal 1 ; a\nPop\nLoadGlobalSlot " + slot + "\nReturn\n");
  EXPECT_EQ(global_slot("a"), slot) << "the slot is reserved in the machine";

  auto defined = compile("(defn f \"calls itself\" [n] (f n))");
  ASSERT_TRUE(defined);
  EXPECT_EQ(code(defined->output.prototypes[0]),
            "LoadLocal 0\nLoadGlobalSlot " + global_slot("f") + "\nCall 1\nReturn\n");
  EXPECT_EQ(code(defined->output.prototypes[defined->top]),
            "MakeClosure 0 0\nDup\nDefineGlobal 0 ; f\nReturn\n");
  const DocEntry& doc = defined->output.docs.at(vm.interner().find("f"));
  EXPECT_EQ(doc.text, "calls itself");
  ASSERT_TRUE(doc.span);
  // Offset 1 is just after the opening parenthesis.
  EXPECT_EQ(doc.span->start, 1u) << "the span of the defn symbol";
}

TEST_F(CompilerTest, PlainFunctionsUseMakeClosureOthersATemplate) {
  auto plain = compile("(fn [x] x)");
  ASSERT_TRUE(plain);
  EXPECT_EQ(code(plain->output.prototypes[plain->top]), "MakeClosure 0 0\nReturn\n");
  EXPECT_EQ(code(plain->output.prototypes[0]), "LoadLocal 0\nReturn\n");

  // Anything beyond one clause of plain symbol parameters needs a template: several clauses, a
  // rest parameter, a :when guard or a wildcard.
  for (const char* source :
       {"(fn ([x] x) ([x y] y))", "(fn [& r] r)", "(fn [x :when (pos? x)] x)", "(fn [_ y] y)"}) {
    EXPECT_EQ(code(source), "MakeClosureFromTemplate 0 0 ; heap\nReturn\n") << source;
  }

  auto guarded = compile("(fn [x :when (pos? x)] x)");
  ASSERT_TRUE(guarded);
  const auto& clauses = *template_clauses(*guarded, 0);
  ASSERT_EQ(clauses.size(), 1u);
  EXPECT_EQ(clauses[0].proto, 0u);
  // The guard is compiled as a prototype of its own, 1, next to the body prototype 0, and the
  // clause refers to both by index.
  EXPECT_EQ(clauses[0].guard, std::optional<uint32_t>(1));
  EXPECT_EQ(clauses[0].patterns, std::vector<CompiledPattern>{{CompiledPattern::Bind{0}}});
  const Prototype& guard = guarded->output.prototypes[1];
  EXPECT_EQ(code(guard), "LoadLocal 0\nLoadGlobal 0 ; pos?\nCall 1\nReturn\n");
  // The guard takes no arguments but has one local and reads the clause's bound x as local 0.
  EXPECT_EQ(guard.arity, 0);
  EXPECT_EQ(guard.num_locals, 1);

  // A wildcard takes no slot: two parameters, one local.
  auto wildcard = compile("(fn [_ y] y)");
  ASSERT_TRUE(wildcard);
  const ClauseInfo& clause = template_clauses(*wildcard, 0)->at(0);
  EXPECT_EQ(clause.arity, 2);
  EXPECT_EQ(clause.patterns, (std::vector<CompiledPattern>{{CompiledPattern::Wildcard{}},
                                                           {CompiledPattern::Bind{0}}}));
  EXPECT_EQ(wildcard->output.prototypes[0].num_locals, 1);
}

TEST_F(CompilerTest, RecurRebindsParametersAndDiscardsWildcards) {
  // A rest parameter takes part in recur as one more argument, so (recur 1 [2]) compiles for [a &
  // r].
  auto rest = compile("(fn [a & r] (recur 1 [2]))");
  ASSERT_TRUE(rest) << rest.error().display();
  auto wildcard = compile("(fn [a _ b] (recur 1 2 3))");
  ASSERT_TRUE(wildcard);
  // recur pushes the new values in order and stores them in reverse: 3 into b's local 1, 2 popped
  // for the wildcard, and 1 into a's local 0. Jump -7 at position 6 returns to 7 - 7 = 0, the
  // start of the body.
  EXPECT_EQ(code(wildcard->output.prototypes[0]),
            "LoadConst 0 ; 1\nLoadConst 1 ; 2\nLoadConst 2 ; 3\nStoreLocal 1\nPop\nStoreLocal 0\n"
            "Jump -7 ; -> 0000\nLoadConst 3 ; nil\nReturn\n");
}

TEST_F(CompilerTest, CapturesChainThroughEveryFunctionLevel) {
  auto three = compile("(fn [x] (fn [] (fn [] x)))");
  ASSERT_TRUE(three);
  const auto& p3 = three->output.prototypes;
  // The maker pushes captured values before MakeClosure, whose second operand is the capture
  // count. {false, 0} in the middle function takes its maker's local 0, and {true, 0} in the
  // innermost takes its maker's upvalue 0.
  EXPECT_EQ(p3[0].upvalues, (std::vector<UpvalueRef>{{true, 0}}));
  EXPECT_EQ(code(p3[0]), "LoadUpvalue 0\nReturn\n");
  EXPECT_EQ(p3[1].upvalues, (std::vector<UpvalueRef>{{false, 0}}))
      << "the middle function captures x though it never names it";
  EXPECT_EQ(code(p3[1]), "LoadUpvalue 0\nMakeClosure 0 1\nReturn\n");
  EXPECT_EQ(code(p3[2]), "LoadLocal 0\nMakeClosure 1 1\nReturn\n");

  auto four = compile("(fn [x] (fn [] (fn [] (fn [] x))))");
  ASSERT_TRUE(four);
  const auto& p4 = four->output.prototypes;
  // With four levels, each function between the binder and the reader of x passes it on as an
  // upvalue.
  EXPECT_EQ(code(p4[0]), "LoadUpvalue 0\nReturn\n") << "never a global reference";
  EXPECT_EQ(p4[0].upvalues, (std::vector<UpvalueRef>{{true, 0}}));
  EXPECT_EQ(p4[1].upvalues, (std::vector<UpvalueRef>{{true, 0}}));
  EXPECT_EQ(p4[2].upvalues, (std::vector<UpvalueRef>{{false, 0}}));

  auto twice = compile("(fn [x] (fn [] [x x]))");
  ASSERT_TRUE(twice);
  EXPECT_EQ(code(twice->output.prototypes[0]),
            "LoadUpvalue 0\nLoadUpvalue 0\nMakeVector 2\nReturn\n");
  // x read twice is captured only once.
  EXPECT_EQ(twice->output.prototypes[0].num_upvalues, 1);
}

TEST_F(CompilerTest, ClausesShareOneDescriptorList) {
  auto compiled = compile("(let [a 1 b 2] (fn ([] a) ([x] b) ([x y] [b a])))");
  ASSERT_TRUE(compiled);
  const auto& protos = compiled->output.prototypes;
  // Every clause carries the same two descriptors, the union of all captures. A clause that uses
  // only a still has two upvalues, and b is upvalue 1 in each clause.
  const std::vector<UpvalueRef> unified{{false, 0}, {false, 1}};
  EXPECT_EQ(code(protos[0]), "LoadUpvalue 0\nReturn\n");
  EXPECT_EQ(code(protos[1]), "LoadUpvalue 1\nReturn\n");
  EXPECT_EQ(code(protos[2]), "LoadUpvalue 1\nLoadUpvalue 0\nMakeVector 2\nReturn\n");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(protos[i].upvalues, unified);
    EXPECT_EQ(protos[i].num_upvalues, 2);
  }
  // The template is constant 2, and the two captured values a and b are pushed just before
  // MakeClosureFromTemplate.
  EXPECT_EQ(code(protos[compiled->top]),
            "LoadConst 0 ; 1\nStoreLocal 0\nLoadConst 1 ; 2\nStoreLocal 1\nLoadLocal 0\n"
            "LoadLocal 1\nMakeClosureFromTemplate 2 2 ; heap\nReturn\n");
}

TEST_F(CompilerTest, ConstantsDedupByBitPattern) {
  // The repeated 1 reuses constant 0. 0.0 and -0.0 compare equal but get separate constants
  // because their bits differ.
  EXPECT_EQ(code("(do 1 1 0.0 -0.0)"),
            "LoadConst 0 ; 1\nPop\nLoadConst 0 ; 1\nPop\nLoadConst 1 ; 0\nPop\n"
            "LoadConst 2 ; -0\nReturn\n");
  FunctionBuilder builder(0, 0, false);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The same NaN bits twice share a constant although NaN is unequal to itself. Setting the lowest
  // bit gives another quiet NaN, which gets a constant of its own.
  const double other_nan = std::bit_cast<double>(std::bit_cast<uint64_t>(nan) | 1);
  const auto first = builder.add_constant(VMValue::floating(nan), std::nullopt);
  const auto same = builder.add_constant(VMValue::floating(nan), std::nullopt);
  const auto other = builder.add_constant(VMValue::floating(other_nan), std::nullopt);
  EXPECT_EQ(*first, *same);
  EXPECT_NE(*first, *other);
}

TEST_F(CompilerTest, RelocationShiftsClosurePrototypes) {
  auto compiled = compile("(fn [x] x)");
  ASSERT_TRUE(compiled);
  Prototype& top = compiled->output.prototypes[compiled->top];
  // The shift is added to MakeClosure's prototype operand, so 0 becomes 10.
  top.offset_proto_refs(10);
  EXPECT_EQ(code(top), "MakeClosure 10 0\nReturn\n");
}

TEST_F(CompilerTest, SyntaxQuoteBuildsListsByPiecesOrConcatenation) {
  const std::string concat = "LoadGlobal 1 ; concat\nCall 2\n";
  // With a splice, the list is built by concatenation from an empty list: each plain item is
  // wrapped in a one-item list, and each ~@ value is passed to concat as it is. Without a splice,
  // as in `(if ~t 1 2), the items are pushed and one MakeList builds the list. A vector template
  // is built as a list and passed to vec.
  EXPECT_EQ(code("`(f ~x ~@ys 1)"),
            "MakeList 0\nLoadConst 0 ; f\nMakeList 1\n" + concat +
                "LoadGlobal 2 ; x\nMakeList 1\nLoadGlobal 1 ; concat\nCall 2\n"
                "LoadGlobal 3 ; ys\nLoadGlobal 1 ; concat\nCall 2\n"
                "LoadConst 4 ; 1\nMakeList 1\nLoadGlobal 1 ; concat\nCall 2\nReturn\n");
  EXPECT_EQ(code("`(if ~t 1 2)"),
            "LoadConst 0 ; if\nLoadGlobal 1 ; t\nLoadConst 2 ; 1\nLoadConst 3 ; 2\n"
            "MakeList 4\nReturn\n");
  EXPECT_EQ(code("`[a ~@xs]"),
            "MakeList 0\nLoadConst 0 ; a\nMakeList 1\nLoadGlobal 1 ; concat\nCall 2\n"
            "LoadGlobal 2 ; xs\nLoadGlobal 1 ; concat\nCall 2\nLoadGlobal 3 ; vec\nCall 1\n"
            "Return\n");
  EXPECT_EQ(code("`()"), "MakeList 0\nReturn\n");
}

TEST_F(CompilerTest, MatchTailCallsOnlyWhereItsValueEndsTheFunction) {
  // The instruction after the match closure is made in the function's body,
  // which is finished just before the top level.
  const auto call_of = [&](std::string_view source) -> std::string {
    auto compiled = compile(source);
    if (!compiled) return compiled.error().display();
    const auto& protos = compiled->output.prototypes;
    const std::string body = code(protos[protos.size() - 2]);
    const size_t made = body.find("MakeClosureFromTemplate");
    if (made == std::string::npos) return "no match closure";
    const size_t next = body.find('\n', made) + 1;
    return body.substr(next, body.find('\n', next) - next);
  };
  // Only a match whose value is the function's result becomes TailCall. Under +, inside
  // with-handler whose PopHandler still follows, or in a loop that is itself not in tail position,
  // it stays a plain Call.
  EXPECT_EQ(call_of("(fn [x] (match x 1 :one _ :other))"), "TailCall 1");
  EXPECT_EQ(call_of("(fn [x] (+ 1 (match x _ 2)))"), "Call 1");
  EXPECT_EQ(call_of("(fn [x] (with-handler Log nil (match x _ 2)))"), "Call 1");
  EXPECT_EQ(call_of("(fn [x] (+ 1 (loop [i x] (match i _ 2))))"), "Call 1");
  EXPECT_EQ(call_of("(fn [x] (loop [i x] (match i _ 2)))"), "TailCall 1");
}

TEST_F(CompilerTest, PatternsAreClauseDataDestructuringIsCode) {
  // A wildcard parameter takes no slot: y is local 0 of a two-parameter clause.
  auto wildcard = compile("(fn [_ y] y)");
  ASSERT_TRUE(wildcard);
  const std::vector<ClauseInfo>& clauses = *template_clauses(*wildcard, 0);
  ASSERT_EQ(clauses.size(), 1u);
  EXPECT_EQ(clauses[0].arity, 2);
  const Prototype& body = wildcard->output.prototypes[clauses[0].proto];
  EXPECT_EQ(body.num_locals, 1);
  EXPECT_EQ(clauses[0].patterns[1], CompiledPattern{CompiledPattern::Bind{0}});

  const std::string nth = native("nth");
  const std::string drop = native("drop");
  // The bound value is kept in local 0. a comes from nth at index 0 into local 1, and r from drop
  // of 1 into local 2, with drop taking its count before the sequence. The duplicated value is
  // then popped.
  EXPECT_EQ(code("(let [[a & r] v] r)"),
            "LoadGlobal 0 ; v\nDup\nStoreLocal 0\nLoadLocal 0\nLoadConst 1 ; 0\nCallNative " + nth +
                " 2\nStoreLocal 1\nLoadConst 2 ; 1\nLoadLocal 0\nCallNative " + drop +
                " 2\nStoreLocal 2\nPop\nLoadLocal 2\nReturn\n");
  const std::string get = native("get");
  // Map destructuring is one get per key with the :or default as third argument, so d is evaluated
  // even when the key is present.
  EXPECT_EQ(code("(let [{:keys [a] :or {a d}} m] a)"),
            "LoadGlobal 0 ; m\nDup\nLoadConst 1 ; :a\nLoadGlobal 2 ; d\nCallNative " + get +
                " 3\nStoreLocal 0\nPop\nLoadLocal 0\nReturn\n");
}

TEST_F(CompilerTest, CodeAMacroProducesPointsAtTheMacroCall) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime->eval_str("(defmacro div0 [x] (list '/ x 0))"));
  // The division comes from the macro's expansion, yet the reported span is the macro call (div0
  // 1), with line and column counted from zero.
  auto failed = runtime->eval_str("(+ 1\n   (div0 1))");
  ASSERT_FALSE(failed);
  const auto& info = std::get<VMErrorInfo>(failed.error().payload);
  EXPECT_EQ(info.display(), "Division by zero");
  ASSERT_TRUE(info.span);
  // (div0 1) starts on the second line, in the fourth column.
  EXPECT_EQ(info.span->line, 1u);
  EXPECT_EQ(info.span->column, 3u);
}

TEST_F(CompilerTest, DuplicateParameterPointsAtBothBindings) {
  auto compiled = compile("(fn [x x] x)");
  ASSERT_FALSE(compiled);
  const CompileError& error = compiled.error();
  EXPECT_EQ(error.display(), "duplicate parameter: x");
  ASSERT_TRUE(error.span);
  // In "(fn [x x] x)" the second x starts at offset 7 and the first at 5.
  EXPECT_EQ(error.span->start, 7u);
  ASSERT_EQ(error.related.size(), 1u);
  EXPECT_EQ(error.related[0].span.start, 5u);
  EXPECT_EQ(error.related[0].message, "first defined here");
}

// In each copy the first '#' is replaced by the copy's index, so repeated("a# 0 ", 2) gives "a0 0
// a1 0 ".
std::string repeated(std::string_view pattern, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string item(pattern);
    if (const size_t at = item.find('#'); at != std::string::npos) {
      item.replace(at, 1, std::to_string(i));
    }
    out += item;
  }
  return out;
}

TEST_F(CompilerTest, ErrorMessages) {
  struct Case {
    std::string source;
    std::string display;
    std::optional<std::string> hint = std::nullopt;
  };
  // 256 arguments, one over the limit. The cases hit each call path: a global function, a native,
  // an effect operation and a direct lambda.
  const std::string args256 = repeated(" 1", 256);
  // Further limits: 257 let bindings need 257 locals, 65537 different integers need as many
  // constants, and 256 captured locals exceed the upvalue limit. 20000 body forms make the then
  // branch too long for the if's jump. The locals and constants errors carry no "invalid syntax"
  // prefix.
  const Case cases[] = {
      {"(if)", "invalid syntax: if requires a test expression"},
      {"(let)", "invalid syntax: let requires bindings vector"},
      {"(let x 1)", "invalid syntax: let bindings must be a vector", "use [name value ...] form"},
      {"(let [x] x)", "invalid syntax: let bindings must have even count"},
      {"(let [1 2] 3)", "invalid syntax: only simple symbol patterns supported in let bindings"},
      {"(let [a/b 1] 3)", "invalid syntax: only simple symbol patterns supported in let bindings"},
      {"(let [(f x) 1] x)",
       "invalid syntax: list patterns in let bindings are only supported for ADT variant "
       "destructuring"},
      {"(def x)", "invalid syntax: def requires a name and value"},
      {"(def \"x\" 1)", "invalid syntax: def name must be a symbol",
       "def expects (def name value)"},
      {"(defn f)", "invalid syntax: defn requires a name and parameter vector"},
      {"(defn \"f\" [x] x)", "invalid syntax: defn name must be a symbol",
       "defn expects (defn name [params] body)"},
      {"(loop)", "invalid syntax: loop requires bindings vector"},
      {"(loop x 1)", "invalid syntax: loop bindings must be a vector"},
      {"(loop [i] i)", "invalid syntax: loop bindings must have even count"},
      {"(loop [[i] 0] i)",
       "invalid syntax: only simple symbol patterns supported in loop bindings"},
      {"(loop [i 0] (+ 1 (recur i)))", "invalid syntax: recur must be in tail position"},
      {"(recur 1)", "invalid syntax: recur outside of loop"},
      {"(loop [a 1 b 2] (recur 1))", "invalid syntax: recur arity mismatch: expected 2, got 1"},
      {"(assert)", "invalid syntax: assert requires an expression"},
      {"(fn)", "invalid syntax: fn requires parameters"},
      {"(fn f)", "invalid syntax: fn requires parameters"},
      {"(fn ([x] x) 5)", "invalid syntax: fn clause must be a list"},
      {"(fn ([x] x) ())", "invalid syntax: fn clause is empty"},
      {"(fn (x))", "invalid syntax: fn clause requires a parameter vector"},
      {"(fn 5)", "invalid syntax: fn clause requires a parameter vector"},
      {"(fn [x :when] x)", "invalid syntax: :when requires an expression"},
      {"(fn [x &] x)", "invalid syntax: missing rest parameter after &"},
      {"(fn [x & y z] x)", "invalid syntax: multiple rest parameters"},
      {"(fn [#{a}] a)", "invalid syntax: invalid pattern"},
      {"(fn [(f x)] x)", "invalid syntax: list patterns require a variant constructor",
       "`f` is not a known variant constructor — define it with (defdata Type (f [...]))"},
      {"(fn [(1 x)] x)", "invalid syntax: list patterns require a variant constructor",
       "list patterns like (Foo x) require Foo to be a variant constructor defined via defdata"},
      {"(match 1 (foo a) a)",
       "invalid syntax: list patterns are only supported for variant constructors in match",
       "`foo` is not a known variant constructor — define it with (defdata Type (foo [...]))"},
      {"(match 1 (\"x\" a) a)",
       "invalid syntax: list patterns are only supported for variant constructors in match",
       "match patterns like (Foo x) require Foo to be a variant constructor defined via defdata"},
      {"(quote)", "invalid syntax: quote expects exactly 1 argument"},
      {"(unquote x)", "invalid syntax: unquote outside of syntax-quote"},
      {"(unquote-splicing x)", "invalid syntax: unquote-splicing outside of syntax-quote"},
      {"(f" + args256 + ")", "invalid syntax: too many arguments (max 255)"},
      {"(count" + args256 + ")", "invalid syntax: too many arguments (max 255)"},
      {"(console/print" + args256 + ")", "invalid syntax: too many arguments (max 255)"},
      {"((fn [] 1)" + args256 + ")", "invalid syntax: too many arguments (max 255)"},
      {"(let [" + repeated("a# 0 ", 257) + "] 0)", "too many locals (max 256)"},
      {"(do" + repeated(" #", 65537) + ")", "too many constants (max 65536)"},
      {"(let [" + repeated("a# 0 ", 256) + "] (fn [] [" + repeated("a# ", 256) + "]))",
       "invalid syntax: too many upvalues"},
      {"(if true (do" + repeated(" 1", 20000) + "))", "invalid syntax: jump too far"},
  };
  for (const Case& c : cases) {
    auto compiled = compile(c.source);
    ASSERT_FALSE(compiled) << c.source.substr(0, 60);
    EXPECT_EQ(compiled.error().display(), c.display) << c.source.substr(0, 60);
    // The hint is compared too, so a case that gives none requires the error to have none.
    EXPECT_EQ(compiled.error().hint, c.hint) << c.source.substr(0, 60);
  }
}

TEST_F(CompilerTest, ValuesTheReaderNeverMakesAreRefused) {
  // A value of a kind the reader never produces is refused with an error that names the kind.
  auto atom = compile_value(Value::atom(std::make_shared<Value::AtomCell>()));
  ASSERT_FALSE(atom);
  EXPECT_EQ(atom.error().display(), "unsupported expression: atom");

  // Nesting deeper than the stack allows is an error, not a crash.
  Value deep = Value::integer(1);
  // 100000 nested vectors, built directly because no source text is needed.
  for (int i = 0; i < 100000; ++i) deep = Value::vector(Value::Vector::from({deep}));
  auto nested = compile_value(deep);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().display(), "invalid syntax: nesting too deep");
}

TEST(CompiledCode, EvaluatesAsTheFormsSay) {
  auto runtime = Runtime::create();
  struct Case {
    std::string source;
    std::string expected;
  };
  const Case cases[] = {
      {"(do)", "nil"},
      {"(if false 1)", "nil"},
      {"(let [] )", "nil"},
      {"(and)", "true"},
      {"(or)", "nil"},
      {"(and 1 nil 2)", "nil"},
      {"(or nil false)", "false"},
      {"(mod -7 2)", "-1"},
      {"(let [+ -] (+ 1 2))", "3"},
      {"(let [count (fn [x] 0)] (count [1 2]))", "0"},
      {"(let [x 1 x (+ x 1)] x)", "2"},
      {"(loop [i 0] (if (< i 3) (recur (+ i 1)) i))", "3"},
      {"(loop [i (let [t 0] t) acc []] (if (< i 2) (recur (+ i 1) [acc i]) acc))", "[[[] 0] 1]"},
      {"((fn [a & r] (if (= a 0) r (recur 0 [a]))) 5)", "[5]"},
      {"((fn [a _ b] (if (= a 0) b (recur 0 99 (+ b a)))) 5 1 10)", "15"},
      {"(((((fn [x] (fn [] (fn [] (fn [] x)))) 42))))", "42"},
      {"(let [a 1 b 2] ((fn ([] a) ([x] b) ([x y] [b a])) 1 2))", "[2 1]"},
      {"((fn ([x :when (> x 0)] :pos) ([x] :other)) -1)", ":other"},
      {"(do (def x 1 2) x)", "1"},
      {"(do (defn down [n] (if (= n 0) :done (down (- n 1)))) (down 10))", ":done"},
      {"(assert (= 1 1))", "nil"},
      {"'(a [1 2])", "['a [1 2]]"},
  };
  for (const Case& c : cases) {
    // Each case evaluates (= source expected), so expected is source text too. The last case shows
    // a quoted list comparing equal to a vector of the same items.
    auto same = runtime->eval_str("(= " + c.source + " " + c.expected + ")");
    ASSERT_TRUE(same) << c.source << ": " << same.error().display();
    EXPECT_TRUE(same->is_bool() && same->as_bool()) << c.source;
  }
  // A definition that did not run leaves its reserved slot unbound.
  auto skipped = runtime->eval_str("(do (if false (def zz 1)) zz)");
  // Compiling the untaken def still reserves zz's slot, but reading the unbound slot fails by
  // name.
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().display(), "Undefined variable: zz");
}

}  // namespace
}  // namespace quorvel
