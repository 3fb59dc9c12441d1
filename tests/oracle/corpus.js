'use strict';
// A small generated corpus for the reference comparison: one file per group of constructs whose
// scoping is easy to get wrong. `writeGeneratedCorpus(dir)` writes them and returns their paths.

const fs = require('node:fs');
const path = require('node:path');

const FILES = {
  'imports_exports.ts': `
import def from './a';
import * as ns from './b';
import { one, two as second, type Three, "str name" as strName } from './c';
import def2, { four } from './d';
import type { Five } from './e';
import type * as TypesNs from './f';
import json from './data.json' with { type: 'json' };
import fs = require('fs');
import Alias = ns.inner.Value;
export { one, second as renamed };
export { default as reDefault, six } from './g';
export * from './h';
export * as hNs from './i';
export type { Three };
export const local = def + ns.x + one + second + strName + def2 + four + json + fs + Alias;
export default local;
export function exportedFn(p: Five): TypesNs.T { return p as any; }
export class ExportedClass {}
export enum ExportedEnum { A }
export namespace ExportedNs { export const v = 1; }
export type ExportedType = Three | Five;
export interface ExportedIface { a: ExportedType }
export let later: typeof local;
later = local;
const late2 = 1;
export { late2 as "quoted export" };
`,
  'export_default_forms.ts': `
export default function named(a: number): number { return a ? named(a - 1) : 0; }
const x = 1;
export = x;
`,
  'export_meanings.ts': `
type T = { kind: 'type' };
const T: T = { kind: 'type' };
export { T };
export default T;
namespace N { export const inner = 1; }
import A = N;
const uses: number = A.inner;
`,
  'export_default_class.mts': `
export default class Widget { static make() { return new Widget(); } }
const w: Widget = Widget.make();
`,
  'export_default_anon.cts': `
export default function (n: number) { return n; }
`,
  'destructuring.ts': `
const { a, b: { c, d: [e, , f = a] }, ...rest } = source();
const [g = c, [h] = [e], ...tail] = list();
let m, n;
({ m, n = m } = pair());
[m, n] = [n, m];
function params({ p, q = p }: { p: number; q?: number }, [r, s = r]: number[] = [], ...more: number[]) {
  return p + q + r + s + more.length;
}
for (const { k, v = k } of entries()) console.log(k, v);
for (const [i, j] of pairs()) console.log(i, j);
const obj = { a, c, e, short: f, g, h, [tail.length]: rest, m };
declare function source(): any;
declare function list(): any;
declare function pair(): any;
declare function entries(): any[];
declare function pairs(): [number, number][];
params(obj as any);
`,
  'classes.ts': `
class Base<T> {
  static count = 0;
  static { Base.count = 1; const inner = Base.count; console.log(inner); }
  #secret = 1;
  #method() { return this.#secret; }
  get value(): T { return this.stored; }
  set value(v: T) { this.stored = v; }
  declare stored: T;
  accessor auto = 2;
  constructor(private readonly id: number, public name = String(id), protected other?: Base<T>) {
    this.#secret = id;
    console.log(this.#method(), name, other);
  }
  static create<U>(id: number): Base<U> { return new Base<U>(id); }
}
class Derived extends Base<string> implements Iface {
  override get value(): string { return super.value; }
  method(arg = this.value) { const Derived = arg; return Derived; }
}
abstract class Abstract { abstract run(x: number): void; }
interface Iface { value: string }
const Expr = class Named { self() { return Named; } };
const Anonymous = class { };
new Derived(1, 'a', Base.create(2));
new Expr().self();
console.log(Anonymous, Abstract);
`,
  'decorators.ts': `
function decorate(target: any, context?: any) { return target; }
function factory(n: number) { return (target: any, ctx?: any) => target; }
const level = 2;
@decorate
@factory(level)
class Decorated {
  @decorate field = 1;
  @factory(level) method(@decorate param: number) { return param; }
  @decorate static get g() { return 1; }
  @decorate accessor acc = 3;
}
export @decorate class AfterExport {}
console.log(Decorated);
`,
  'namespaces.ts': `
namespace Outer {
  export const a = 1;
  export namespace Inner { export const b = a + 1; }
  const hidden = Inner.b;
  console.log(hidden);
}
namespace Outer { export const c = a + Inner.b; }
namespace Outer.Inner.Deep { export const d = b; }
namespace Merged { export const v = 1; }
function Merged() { return Merged.v; }
class WithNs { static s = WithNs.helper(); }
namespace WithNs { export function helper() { return 1; } }
enum WithNsEnum { A }
namespace WithNsEnum { export const extra = WithNsEnum.A; }
declare module 'ambient' { export const amb: number; }
declare global { interface Window { talvek: number } }
const q: Outer.Inner.Deep.T = Outer.Inner.Deep.d;
namespace Outer.Inner.Deep { export type T = number; }
import InnerAlias = Outer.Inner;
console.log(InnerAlias.b, Outer.c);
`,
  'enums.ts': `
enum Color { Red, Green = Red + 1, Blue = Green * 2 }
const enum Flags { None = 0, A = 1 << 0, B = A << 1, AB = A | B }
declare enum Ambient { X }
enum Color { Purple = 10 }
const c: Color = Color.Red;
const f = Flags.AB;
const g: Color.Green = Color.Green;
console.log(c, f, g, Ambient.X);
`,
  'overloads.ts': `
function over(a: string): string;
function over(a: number): number;
function over(a: any): any { return over.length ? a : over(a); }
class Over {
  m(a: string): void;
  m(a: number): void;
  m(a: any) { return a; }
  constructor(a: string);
  constructor(a: any) { this.m(a); }
}
declare function ambient(x: number): void;
declare function ambient(x: string): void;
ambient(1);
over('a');
new Over('a');
`,
  'generics.ts': `
type Box<T extends object = {}> = { value: T };
type Unwrap<T> = T extends Promise<infer U> ? Unwrap<U> : T;
type Elem<T> = T extends (infer E)[] ? E : never;
type Keys<T> = { [K in keyof T]: T[K] };
type Remap<T> = { [K in keyof T as \`get\${string & K}\`]: () => T[K] };
type Fn<A extends unknown[], R> = (...args: A) => R;
type Ctor<T> = new (...args: any[]) => T;
type Pred = (x: unknown) => x is string;
function id<T>(value: T): T { return value; }
function pick<T, K extends keyof T>(obj: T, key: K): T[K] { return obj[key]; }
class Store<T, D = T[]> { items: D = [] as D; add(item: T): Store<T, D> { return this; } }
interface Pair<L, R = L> { left: L; right: R }
const box: Box<{ n: number }> = { value: { n: 1 } };
const u: Unwrap<Promise<number>> = 1;
const e: Elem<string[]> = 'a';
const k: Keys<Pair<number>> = { left: 1, right: 2 };
const r: Remap<{ a: number }> = { getA: () => 1 };
const fn: Fn<[number], string> = (n) => String(n);
const ct: Ctor<Store<number>> = Store;
const p: Pred = (x): x is string => typeof x === 'string';
const T = 1;
function shadowType<T>(t: T) { return [t, T]; }
id<number>(pick(box, 'value').n);
console.log(u, e, k, r, fn, ct, p, shadowType(1));
`,
  'satisfies.ts': `
type Config = { port: number };
const config = { port: 1 } satisfies Config;
const asConst = [1, 2] as const;
const asserted = <Config>config;
const nonNull = config!;
const checked = config satisfies Config as Config;
console.log(asConst, asserted, nonNull, checked);
`,
  'using.ts': `
async function resources() {
  using res = open();
  await using ares = openAsync();
  for (using item of items()) console.log(item);
  for (await using aitem of aitems()) console.log(aitem);
  return [res, ares];
}
declare function open(): Disposable;
declare function openAsync(): AsyncDisposable;
declare function items(): Disposable[];
declare function aitems(): AsyncDisposable[];
interface Disposable {}
interface AsyncDisposable {}
resources();
`,
  'labels.js': `
outer: for (let i = 0; i < 3; i++) {
  inner: for (let j = 0; j < 3; j++) {
    if (j === 1) continue outer;
    if (i === 2) break inner;
  }
}
block: {
  break block;
}
const outer = 1;
console.log(outer);
`,
  'shadowing.ts': `
const x = 1;
function f(x: number) {
  { const x = 'block'; console.log(x); }
  for (let x = 0; x < 1; x++) console.log(x);
  for (const x of [1]) console.log(x);
  for (const x in {}) console.log(x);
  try { throw x; } catch (x) { console.log(x); }
  switch (x) { case 1: { let x = 2; console.log(x); break; } default: console.log(x); }
  const g = (x: string) => x;
  const h = function x() { return x; };
  class C { x = x; m(x: boolean) { return x; } static { const x = 3; console.log(x); } }
  return [x, g, h, C];
}
namespace N { const x = 'ns'; console.log(x); }
type X<x> = x;
function typeShadow<x>(a: x): X<x> { return a; }
label: { const x = 2; console.log(x); }
console.log(x, f(x), typeShadow(x));
`,
  'hoisting.js': `
console.log(hoisted(), v, fnExpr);
function hoisted() { return later(); }
var v = 1;
var v = 2;
function later() { return v; }
var fnExpr = function named() { return named; };
if (true) { function inBlock() { return 1; } }
inBlock();
{
  let tdz = () => blockLet;
  let blockLet = 1;
  tdz();
}
function params(a, b = a, c = () => a + b) { var a; return c(); }
try { risky(); } catch { params(); }
try { risky(); } catch ({ message, code = message }) { console.log(code); }
function risky() { throw new Error(); }
`,
  'typeof_qualified.ts': `
const settings = { a: { b: 1 } };
type S = typeof settings;
type SA = typeof settings.a;
type SB = typeof settings.a.b;
namespace Lib { export namespace Types { export interface Item { id: number } } export const make = () => 1; }
let item: Lib.Types.Item;
type Made = ReturnType<typeof Lib.make>;
type Imported = import('./mod').Thing;
type KeyOf = keyof typeof settings;
let self: typeof self;
function guard(value: unknown): asserts value is S { }
function isS(value: unknown): value is S { return true; }
console.log(item, guard, isS);
`,
  'functions.js': `
const recurse = function fact(n) { return n <= 1 ? 1 : n * fact(n - 1); };
const arrow = (a, b = a * 2, ...rest) => a + b + rest.length;
const obj = {
  method(x) { return x; },
  get prop() { return this.method(1); },
  set prop(value) { console.log(value); },
  arrow,
  ['computed' + arrow(1)]: 1,
  nested: { recurse },
};
function* gen() { yield* [1]; }
async function run() { await Promise.resolve(arguments); for await (const item of gen()) console.log(item); }
new (class Named { constructor() { console.log(Named); } })();
const { method } = obj;
let counter = 0;
counter += 1;
counter++;
export { recurse, obj, method, run, counter };
`,
  'jsx_component.tsx': `
import React from 'react';
type Props = { title: string; items: string[] };
function Item({ label }: { label: string }) { return <li>{label}</li>; }
const Ui = { Panel: (props: { children?: any }) => <div>{props.children}</div> };
export function List({ title, items }: Props) {
  const count = items.length;
  return (
    <Ui.Panel>
      <h1 className="t" data-count={count}>{title}</h1>
      <>
        {items.map((item) => <Item key={item} label={item} />)}
      </>
      <svg:rect xlink:href="#a" />
      <Generic<string> value={title} {...{ count }} />
    </Ui.Panel>
  );
}
function Generic<T>(p: { value: T }) { return <span>{String(p.value)}</span>; }
const div = 1;
const lower = <div>{div}</div>;
console.log(React, lower);
`,
  'jsx_plain.jsx': `
import { h } from 'preact';
const Button = ({ onClick, children }) => <button onClick={onClick}>{children}</button>;
const handler = () => {};
export const App = () => (
  <main>
    <Button onClick={handler}>go</Button>
    {[1, 2].map((n) => <Button key={n} onClick={() => handler(n)}>{n}</Button>)}
  </main>
);
console.log(h);
`,
  'declarations.d.ts': `
declare const version: string;
declare let mutable: number;
declare function parse(input: string, options?: ParseOptions): Result;
interface ParseOptions { strict?: boolean; reviver?(key: string, value: unknown): unknown }
interface ParseOptions { extra?: Result }
type Result = { ok: true; value: unknown } | { ok: false; error: Error };
declare class Parser { constructor(options: ParseOptions); parse(): Result; static default: Parser }
declare namespace Parser { const version: typeof globalThis.version; type Alias = Result }
declare module 'parser' { export = Parser; }
export as namespace ParserLib;
interface Error { message: string }
interface Array<T> { length: number; [n: number]: T }
declare var Thing: ThingConstructor;
interface Thing { x: number }
interface ThingConstructor { new (value?: any): Thing; readonly prototype: Thing }
`,
  'unicode_é.ts': `
// Ünïcödé comments shift byte offsets away from UTF-16 ones: 𝒳 is four bytes and two units.
const café = '𝒳𝒴';
const naïve = café + '→';
function 𝑓(ω: string) { return ω + naïve; }
console.log(𝑓(café));
`,
};

/** Writes the generated corpus into `dir` (created if needed); returns the file paths. */
function writeGeneratedCorpus(dir) {
  fs.mkdirSync(dir, { recursive: true });
  return Object.entries(FILES).map(([name, text]) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, text.replace(/^\n/, ''));
    return file;
  });
}

module.exports = { writeGeneratedCorpus, GENERATED_FILES: FILES };
