'use strict';
// TypeScript's view of the in-file references of every name declared in one file, through a
// single-file LanguageService (no libraries, no module resolution: in-file references need
// neither). Positions are converted from UTF-16 code units to byte offsets of the UTF-8 text.

const ts = require('typescript');

const OPTIONS = {
  allowJs: true,
  checkJs: false,
  jsx: ts.JsxEmit.Preserve,
  noLib: true,
  noResolve: true,
  types: [],
  target: ts.ScriptTarget.ESNext,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  experimentalDecorators: false,
};

/** Maps UTF-16 positions of `text` to UTF-8 byte offsets (identity for ASCII text). */
function byteOffsets(text) {
  // eslint-disable-next-line no-control-regex
  if (!/[^\x00-\x7f]/.test(text)) return { toByte: (p) => p, toUnit: (b) => b };
  const units = new Uint32Array(text.length + 1);
  const bytes = new Map();
  let byte = 0;
  for (let i = 0; i < text.length; i++) {
    units[i] = byte;
    bytes.set(byte, i);
    const c = text.charCodeAt(i);
    if (c < 0x80) byte += 1;
    else if (c < 0x800) byte += 2;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length) {
      units[i + 1] = byte;  // a low surrogate has no byte of its own
      byte += 4;
      i++;
    } else byte += 3;
  }
  units[text.length] = byte;
  bytes.set(byte, text.length);
  return { toByte: (p) => units[p], toUnit: (b) => bytes.get(b) };
}

/** One reusable service; `analyse` swaps in the file to look at. */
class SingleFileService {
  constructor() {
    this.fileName = '';
    this.text = '';
    this.version = 0;
    const host = {
      getCompilationSettings: () => OPTIONS,
      getScriptFileNames: () => [this.fileName],
      getScriptVersion: () => String(this.version),
      getScriptSnapshot: (f) => (f === this.fileName ? ts.ScriptSnapshot.fromString(this.text) : undefined),
      getScriptKind: (f) => scriptKind(f),
      getCurrentDirectory: () => '/',
      getDefaultLibFileName: () => '/lib.d.ts',
      fileExists: (f) => f === this.fileName,
      readFile: (f) => (f === this.fileName ? this.text : undefined),
    };
    this.service = ts.createLanguageService(host, ts.createDocumentRegistry());
  }

  /**
   * TypeScript's references of each declared name of `text`: a Map from name to
   * { declarations: Map<byte offset, kind>, references: Map<byte offset asked at, Set<byte offset>> }
   * where the references at a place are those findReferences gives there, in this file, that
   * are neither definitions nor declarations of the name. It asks at every declaration and at
   * `extraPositions` (Map name -> byte offsets: our declarations, which TypeScript may not see
   * as declarations).
   */
  analyse(fileName, text, extraPositions = new Map()) {
    // A virtual path keeps the extension (and so the script kind) of the real file.
    this.fileName = `/corpus/${fileName.replace(/^.*[\\/]/, '')}`;
    this.text = text;
    this.version++;
    const program = this.service.getProgram();
    const source = program.getSourceFile(this.fileName);
    const offsets = byteOffsets(text);
    const byName = new Map();
    const entry = (name) => {
      let e = byName.get(name);
      if (!e) byName.set(name, (e = { declarations: new Map(), asked: new Set(), references: new Map() }));
      return e;
    };
    for (const d of declaredNames(source)) {
      const e = entry(d.name);
      const byte = offsets.toByte(d.pos);
      e.declarations.set(byte, d.kind);
      e.asked.add(byte);
    }
    for (const [name, positions] of extraPositions) for (const p of positions) entry(name).asked.add(p);
    for (const e of byName.values()) {
      for (const at of e.asked) {
        const unit = offsets.toUnit(at);
        const found = new Set();
        for (const group of (unit === undefined ? null : this.service.findReferences(this.fileName, unit)) ?? []) {
          for (const ref of group.references) {
            if (ref.fileName !== this.fileName || ref.isDefinition) continue;
            const byte = offsets.toByte(ref.textSpan.start);
            if (!e.declarations.has(byte)) found.add(byte);
          }
        }
        e.references.set(at, found);
      }
    }
    return { byName, source };
  }
}

function scriptKind(fileName) {
  if (/\.tsx$/.test(fileName)) return ts.ScriptKind.TSX;
  if (/\.(jsx)$/.test(fileName)) return ts.ScriptKind.JSX;
  if (/\.(js|mjs|cjs)$/.test(fileName)) return ts.ScriptKind.JS;
  return ts.ScriptKind.TS;
}

/** Binding names declared in a TS source file: { name, pos (UTF-16), kind }. */
function declaredNames(source) {
  const out = [];
  const add = (name, kind) => {
    if (ts.isIdentifier(name) && name.text !== 'this') out.push({ name: name.text, pos: name.getStart(source), kind });
  };
  const bindings = (name, kind) => {
    if (ts.isIdentifier(name)) add(name, kind);
    else if (ts.isObjectBindingPattern(name) || ts.isArrayBindingPattern(name)) {
      for (const element of name.elements) if (!ts.isOmittedExpression(element)) bindings(element.name, kind);
    }
  };
  const K = ts.SyntaxKind;
  const visit = (node) => {
    switch (node.kind) {
      case K.VariableDeclaration: bindings(node.name, 'variable'); break;
      case K.Parameter: bindings(node.name, 'parameter'); break;
      case K.FunctionDeclaration: case K.FunctionExpression: if (node.name) add(node.name, 'function'); break;
      case K.ClassDeclaration: case K.ClassExpression: if (node.name) add(node.name, 'class'); break;
      case K.InterfaceDeclaration: add(node.name, 'interface'); break;
      case K.TypeAliasDeclaration: add(node.name, 'type'); break;
      case K.EnumDeclaration: add(node.name, 'enum'); break;
      case K.ModuleDeclaration: add(node.name, 'namespace'); break;
      case K.TypeParameter: add(node.name, 'type parameter'); break;
      case K.ImportClause: if (node.name) add(node.name, 'import'); break;
      case K.NamespaceImport: add(node.name, 'import'); break;
      case K.ImportSpecifier: add(node.name, 'import'); break;
      case K.ImportEqualsDeclaration: add(node.name, 'import'); break;
      case K.LabeledStatement: add(node.label, 'label'); break;
      default: break;
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return out;
}

/** The syntax kinds around the identifier at a UTF-16 position, innermost first (for reports). */
function contextAt(source, unit) {
  let node = ts.getTokenAtPosition(source, unit);
  if (node.kind === ts.SyntaxKind.Identifier || node.kind === ts.SyntaxKind.PrivateIdentifier) node = node.parent;
  const kinds = [];
  for (; node && kinds.length < 2; node = node.parent) kinds.push(ts.Debug.formatSyntaxKind(node.kind));
  return kinds.join(' < ');
}

/**
 * Whether the token at a UTF-16 position names a member rather than a binding in scope: the
 * name after `.` (in expressions, qualified names and `typeof a.b`), a property or method name,
 * a property of a destructured type, a JSX attribute, the exported name of `export { a as b }`,
 * or a string. findReferences follows symbols into such places; a model of names in scopes
 * does not.
 */
function isMemberPosition(source, unit) {
  const node = ts.getTokenAtPosition(source, unit);
  if (node.kind !== ts.SyntaxKind.Identifier) return true;
  const parent = node.parent;
  const K = ts.SyntaxKind;
  switch (parent.kind) {
    case K.PropertyAccessExpression: return parent.name === node;
    case K.QualifiedName: return parent.right === node;
    case K.PropertySignature: case K.PropertyDeclaration: case K.PropertyAssignment:
    case K.MethodDeclaration: case K.MethodSignature: case K.GetAccessor: case K.SetAccessor:
    case K.EnumMember: case K.JsxAttribute:
      return parent.name === node;
    case K.BindingElement: return parent.propertyName === node;
    case K.ExportSpecifier: return parent.propertyName !== undefined && parent.name === node;
    case K.ImportSpecifier: return parent.propertyName === node;
    default: return false;
  }
}

/** Whether a UTF-16 position lies in a JSDoc comment (`@param x`, `{@link X}`), which our tree has no nodes for. */
function isInJsDoc(source, unit) {
  for (let node = ts.getTokenAtPosition(source, unit); node; node = node.parent) {
    if (node.kind >= ts.SyntaxKind.FirstJSDocNode && node.kind <= ts.SyntaxKind.LastJSDocNode) return true;
  }
  return false;
}

module.exports = { SingleFileService, byteOffsets, contextAt, declaredNames, isInJsDoc, isMemberPosition };
