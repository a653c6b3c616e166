// Minifies the page's and the package's scripts and the page's style sheet for web/build: the
// sources stay readable, only what the build writes is small.
// Usage: node web/minify.js js|css FILE >OUT
//
// A script is parsed by acorn (Debian's, found through NODE_PATH) and printed without comments or
// spaces by the printer of the terser that emscripten ships. That terser is older than some of
// today's syntax (optional chaining, class fields); a script that uses such syntax is written as
// its own tokens instead, with its comments and needless spaces left out and a line break kept
// wherever the source breaks a line between two tokens, so that no statement is joined to the
// next. A style sheet loses its comments and needless spaces.
"use strict";
const fs = require("fs");
const acorn = require("acorn");
const terser = require("/usr/share/emscripten/third_party/terser/terser.js");

function printed(source) {
  const tree = acorn.parse(source, { ecmaVersion: "latest", sourceType: "script" });
  return terser.AST_Node.from_mozilla_ast(tree).print_to_string({ beautify: false });
}

function tokens(source) {
  const word = /[\w$\\\u0080-\uffff]/;
  // Two tokens that would read as one, or as a comment, if nothing stood between them.
  const joined = (a, b) => (word.test(a) && word.test(b)) || ["++", "--", "//", "/*", "<!", "->"].includes(a + b);
  let out = "", end = 0, last = null;
  for (const token of acorn.tokenizer(source, { ecmaVersion: "latest" })) {
    const text = source.slice(token.start, token.end);
    if (last !== null) {
      const gap = source.slice(end, token.start);
      if (/[\n\r\u2028\u2029]/.test(gap)) out += "\n";
      else if (gap !== "" && (joined(out[out.length - 1], text[0]) || (last.type === acorn.tokTypes.num && text[0] === ".")))
        out += " ";
    }
    out += text;
    end = token.end;
    last = token;
  }
  return out + "\n";
}

function script(source) {
  try {
    return printed(source) + "\n";
  } catch (e) {
    if (e instanceof SyntaxError) throw e;
    return tokens(source);
  }
}

function style(source) {
  return source
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/\s+/g, " ")
    .replace(/\s*([{};,])\s*/g, "$1")
    .replace(/:\s+/g, ":")
    .replace(/;}/g, "}")
    .trim() + "\n";
}

const [kind, file] = process.argv.slice(2);
const source = fs.readFileSync(file, "utf8");
process.stdout.write(kind === "css" ? style(source) : script(source));
