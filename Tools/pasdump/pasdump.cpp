// pasdump FILE...                        prints each file's syntax tree, one node a line
// pasdump --test-at FILE:LINE            prints the test name at that line of FILE (routines of its include
//                                        files are not lines of FILE)
// pasdump --method-line FILE CLASS METHOD prints the line of the method's "begin" in FILE (0: not found), or
//                                        INCLUDEFILE:LINE when the method is written in an include file
// Options: -I DIR (include directory, repeatable), -D NAME (define a symbol; -D FPC selects Free Pascal's
// predefined symbols instead of Delphi's), -D NAME:=VALUE (a Free Pascal macro).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "DelphiAST/PasSyntaxTreeBuilder.h"
#include "DelphiAST/TreeQueries.h"
#include "FileIncludeHandler.h"
#include "System/SysUtils.h"

using namespace DelphiAST;

namespace {

int Usage() {
  std::cerr << "usage: pasdump [-I DIR]... [-D NAME]... FILE...\n"
               "       pasdump [options] --test-at FILE:LINE\n"
               "       pasdump [options] --method-line FILE CLASS METHOD\n";
  return 2;
}

void PrintTree(const TSyntaxNode &root) {
  std::vector<std::pair<const TSyntaxNode *, int>> stack{{&root, 0}};
  std::string line;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    line.assign(static_cast<std::size_t>(depth) * 2, ' ');
    line += SyntaxNodeTypeName(node->Typ());
    if (const std::string &name = node->GetAttribute(anName); !name.empty()) {
      line += ' ';
      line += name;
    }
    line += ' ' + std::to_string(node->Line()) + ':' + std::to_string(node->Col()) + '-' +
            std::to_string(node->EndLine()) + '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    const auto &children = node->ChildNodes();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.emplace_back(it->get(), depth + 1);
  }
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> includeDirs, defines, files;
  std::string testAt;
  bool methodLine = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "-I" || a == "-D") && i + 1 < argc)
      (a == "-I" ? includeDirs : defines).push_back(argv[++i]);
    else if (a.size() > 2 && (a.rfind("-I", 0) == 0 || a.rfind("-D", 0) == 0))
      (a[1] == 'I' ? includeDirs : defines).push_back(a.substr(2));
    else if (a == "--test-at" && i + 1 < argc)
      testAt = argv[++i];
    else if (a == "--method-line")
      methodLine = true;
    else if (a == "-h" || a == "--help")
      return Usage();
    else if (!a.empty() && a[0] == '-')
      return Usage();
    else
      files.push_back(a);
  }

  TPasSyntaxTreeBuilder builder;
  bool freePascal = false;
  for (const std::string &d : defines)
    if (System::SameText(d, "FPC"))
      freePascal = true;
  if (freePascal)
    builder.InitDefinesDefinedByFreePascal();
  else
    builder.InitDefinesDefinedByCompiler();
  for (const std::string &d : defines) {
    if (const std::size_t p = d.find(":="); p != std::string::npos)
      builder.AddMacro(d.substr(0, p), d.substr(p + 2));
    else
      builder.AddDefine(d);
  }
  auto parse = [&](const std::string &file) -> std::unique_ptr<TSyntaxNode> {
    // The file's own directory comes first, also for include files that include others.
    std::vector<std::string> searchPath{std::filesystem::path(file).parent_path().string()};
    searchPath.insert(searchPath.end(), includeDirs.begin(), includeDirs.end());
    builder.SetIncludeHandler(std::make_shared<TFileIncludeHandler>(searchPath));
    std::string source;
    if (!ReadWholeFile(file, source)) {
      std::cerr << "pasdump: " << file << ": cannot read the file\n";
      return nullptr;
    }
    try {
      auto root = builder.Run(source, file);
      for (const TBuilderWarning &w : builder.Warnings())
        std::cerr << "pasdump: warning: " << w.FileName << ": line " << w.Line << ", column " << w.Col << ": "
                  << w.Message << "\n";
      return root;
    } catch (const ESyntaxTreeException &e) {
      std::cerr << "pasdump: " << e.what() << "\n";
      return nullptr;
    }
  };

  if (!testAt.empty()) {
    const std::size_t colon = testAt.rfind(':');
    if (colon == std::string::npos || !files.empty())
      return Usage();
    const auto parsedLine = System::TryParseInt<int>(std::string_view(testAt).substr(colon + 1));
    if (!parsedLine)
      return Usage();
    const int line = *parsedLine;
    auto root = parse(testAt.substr(0, colon));
    if (!root)
      return 1;
    std::cout << GetTestNameAtLine(*root, line) << "\n";
    return 0;
  }
  if (methodLine) {
    if (files.size() != 3)
      return Usage();
    auto root = parse(files[0]);
    if (!root)
      return 1;
    const TSyntaxNode *block = FindMethodBlock(*root, files[1], files[2]);
    if (block && block->FileName() != root->FileName())
      std::cout << block->FileName() << ":" << block->Line() << "\n";
    else
      std::cout << (block ? block->Line() : 0) << "\n";
    return 0;
  }
  if (files.empty())
    return Usage();
  int rc = 0;
  for (const std::string &file : files) {
    auto root = parse(file);
    if (!root) {
      rc = 1;
      continue;
    }
    if (files.size() > 1)
      std::cout << "# " << file << "\n";
    PrintTree(*root);
  }
  std::fflush(stdout);
  return rc;
}
