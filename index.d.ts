/** A strategy name as written in the options: matched case-insensitively at run time. */
type AnyCase<T extends string> = T | Uppercase<T> | Capitalize<T>;

/** How a change of the lockfile affects projects: not at all, through the packages a project depends on directly, or through every package of its tree. */
export type LockfileStrategy = AnyCase<'none' | 'direct' | 'full'>;

/** What a change of the root tsconfig affects: every project, those that use a changed path alias, or none. */
export type RootTsconfigStrategy = AnyCase<'all' | 'aliases' | 'none'>;

/** A project of the workspace as findAffected takes it (usually one that discoverProjects returned). */
export interface ProjectInput {
  name: string;
  /** Project root relative to the workspace root ("" is the root itself). Defaults to sourceRoot. */
  root?: string;
  sourceRoot: string;
  /** Present only when the project has a tsconfig file. */
  tsConfig?: string;
  implicitDependencies: string[];
  /** Project names referenced by the project's target configuration. Defaults to []. */
  configDependencies?: string[];
  targets: string[];
}

/** A project of the workspace as discoverProjects returns it: `root` and `configDependencies` are always set. */
export interface Project extends ProjectInput {
  root: string;
  configDependencies: string[];
}

/** The former name of {@link ProjectInput}, kept for compatibility. */
export type NapiProject = ProjectInput;

export interface FindAffectedOptions {
  /** Workspace root. */
  cwd: string;
  /** Base revision (a commit); the comparison starts at its merge base with `head`, or with HEAD. */
  base: string;
  /** Head revision (a commit); absent compares with the working tree, untracked files included. */
  head?: string;
  /** Every project of the workspace, usually from discoverProjects. */
  projects: ProjectInput[];
  /** Prints a profiling report on standard error (from a worker thread, for the async form). Defaults to false. */
  enableProfiling?: boolean;
  /** Case-insensitive. Defaults to "direct". */
  lockfileStrategy?: LockfileStrategy;
  /** Case-insensitive. Defaults to "aliases". */
  rootTsconfigStrategy?: RootTsconfigStrategy;
  /**
   * Parses every source file before the trace instead of only those the trace reaches. The
   * answer is the same; it is slower, and is there to check the faster analysis against.
   * Defaults to false.
   */
  fullAnalysis?: boolean;
  /**
   * Directory of the cache of module surfaces (what each file imports, exports and names), keyed
   * by file content and talvek's version, and of the resolutions of imports, kept with what the
   * resolver read of the file system; both are kept between calls and created when missing. A CI
   * job can keep it between runs. A relative path is taken from `cwd`. Defaults to
   * `<cwd>/node_modules/.cache/talvek`.
   */
  cacheDir?: string;
  /** Reads and writes the cache of module surfaces and resolutions. Defaults to true. */
  cache?: boolean;
  /** Adds `reasons` and `notAffected` to the result; nothing is recorded without it. */
  explain?: boolean;
  /**
   * Changed files given from outside (workspace-relative) instead of git's diff. Each is compared
   * whole with its version at the base: its owners are affected, and every declaration that is not
   * the same there (or that the base had and it no longer has) is traced. One that no longer
   * exists counts as deleted; a path outside the workspace is left out with a warning.
   */
  files?: string[];
  /**
   * Source files of more bytes are not read (a minified bundle, generated code): each counts as
   * using every change, and the files that import it as using every name it has, with a warning.
   * A whole number, at least 1. Defaults to 8 MiB (8388608).
   */
  maxFileSize?: number;
}

/** One step of a symbol's trace: where `name` is used, and through what. */
export interface Hop {
  file: string;
  line: number;
  column: number;
  name: string;
  uses: string;
  /** The barrel files (re-exporting modules) the use went through, when any. */
  barrels?: string[];
}

/** Why a project is affected: the shortest chain found. */
export type Reason =
  | { kind: 'changedFile'; file: string }
  | { kind: 'symbol'; changed: { file: string; line: number; name: string }; hops: Hop[] }
  | { kind: 'globalInput'; file: string; input: string }
  /** `from`/`to`: the locked versions at the base and now (", "-joined; null where not locked). */
  | { kind: 'lockfile'; lockfile: string; package: string; from: string | null; to: string | null; file: string; hops?: Hop[] }
  | { kind: 'asset'; asset: string; file: string; line: number; hops?: Hop[] }
  | { kind: 'tsconfigAlias'; alias: string; file: string; line: number; hops?: Hop[] }
  | { kind: 'dependency'; project: string }
  | { kind: 'widened'; file: string; why: string; hops?: Hop[] }
  /** A file that imported from a deleted module or through a removed re-export (`name`: what it took). */
  | { kind: 'removed'; file: string; name?: string; hops?: Hop[] };

/** With `explain`: an import that the analysis found not to make its project affected. */
export interface NotAffected {
  project: string;
  file: string;
  line: number;
  from: string;
  names: string[];
}

export interface FindAffectedResult {
  /** Names of the affected projects, sorted byte-wise. */
  affectedProjects: string[];
  /**
   * What the answer rests on that the caller should know, in the order it arose: a fallback
   * taken (no merge base), an input that could not be analysed and how the answer was widened
   * for it. Never a replacement for an answer.
   */
  warnings: string[];
  /** With `explain`: one reason per affected project, the shortest chain found. */
  reasons?: { [project: string]: Reason };
  /** With `explain`: the imports found not to make their projects affected. */
  notAffected?: NotAffected[];
}

/**
 * What an error is about, stable across versions:
 * - `InvalidArgument`: an argument of the call is of the wrong type, missing, or not a known value;
 * - `UnknownRevision`: `base` or `head` names no commit (or is empty, or starts with "-");
 * - `NotAGitRepository`: `cwd` is in no git repository;
 * - `Cancelled`: the call was stopped before its end: a synchronous call whose worker thread is
 *   being terminated (`worker.terminate()`) stops between files, and this error is what it ends
 *   with (no JavaScript sees it);
 * - `Io`, `Parse`, `FileNotFound`, `InvalidConfiguration`, `Other`: the analysis failed otherwise
 *   (a workspace root that cannot be resolved is `InvalidConfiguration`; other failures of git
 *   are `Other`);
 * - `Internal`: a failure of the add-on itself (memory that ran out, a Node-API call that failed).
 */
export type TalvekErrorKind =
  | 'InvalidArgument'
  | 'Io'
  | 'Parse'
  | 'FileNotFound'
  | 'InvalidConfiguration'
  | 'UnknownRevision'
  | 'NotAGitRepository'
  | 'Cancelled'
  | 'Other'
  | 'Internal';

/**
 * The errors the functions throw, and the async forms reject with. A JavaScript exception raised
 * while an argument is read (a getter that throws) reaches
 * the caller as it was raised instead, without `code` or `kind`.
 */
export interface TalvekError extends Error {
  /** The Node-API status name: "InvalidArg", "StringExpected", "GenericFailure", ... */
  code: string;
  kind: TalvekErrorKind;
}

/**
 * Lists the projects of the workspace at `root` (Nx, npm/yarn/pnpm workspaces, Rush).
 * Blocks the event loop while it reads the workspace; see {@link discoverProjectsAsync}.
 *
 * @throws {TalvekError} `InvalidArgument` when `root` is not a string; `InvalidConfiguration`
 *   when it cannot be resolved; another analysis kind when a configuration file cannot be read.
 * @example
 * const projects = discoverProjects('/path/to/workspace');
 * console.log(projects.map((p) => `${p.name} at ${p.root}`));
 */
export function discoverProjects(root: string): Project[];

/**
 * Names the projects that the changes between `base` and the head (or the working tree) affect.
 * Blocks the event loop for the whole analysis; see {@link findAffectedAsync}.
 *
 * @throws {TalvekError} `InvalidArgument` when an option is missing, of the wrong type or not a
 *   known strategy; an analysis kind (`Other` for an unknown revision or a directory that is not
 *   a git repository, `InvalidConfiguration` for a `cwd` that cannot be resolved) when the
 *   analysis fails.
 * @example
 * const { affectedProjects, warnings } = findAffected({
 *   cwd: '/path/to/workspace',
 *   base: 'origin/main',
 *   projects: discoverProjects('/path/to/workspace'),
 * });
 */
export function findAffected(options: FindAffectedOptions): FindAffectedResult;

/**
 * discoverProjects on a worker thread: the same projects, or the same errors as a rejection.
 * `root` is read before the call returns.
 *
 * @throws Never synchronously: every error, an invalid `root` included, rejects the promise with a {@link TalvekError}.
 * @example
 * const projects = await discoverProjectsAsync('/path/to/workspace');
 */
export function discoverProjectsAsync(root: string): Promise<Project[]>;

/**
 * findAffected on a worker thread, off the event loop: the same result, or the same errors
 * (same `code`, `kind` and message) as a rejection. The options are read and checked before the
 * call returns, so changing them afterwards changes nothing. Several calls may be in flight at
 * once, from the main thread and from worker threads.
 *
 * @throws Never synchronously: an invalid option, like a failed analysis, rejects the promise
 *   with a {@link TalvekError}.
 * @example
 * const root = '/path/to/workspace';
 * const { affectedProjects } = await findAffectedAsync({
 *   cwd: root,
 *   base: 'origin/main',
 *   projects: await discoverProjectsAsync(root),
 * });
 */
export function findAffectedAsync(options: FindAffectedOptions): Promise<FindAffectedResult>;

/**
 * Sets which log records are written to standard error, for the whole process (every worker
 * thread included): none (`'off'`, the default), warnings (`'warn'`), or warnings and debug
 * records (`'debug'`). Case-insensitive. Each record is one line,
 * `talvek: LEVEL TARGET: MESSAGE`, with LEVEL `debug` or `warn` and TARGET the part of talvek
 * that wrote it (`talvek::core`, `talvek::git`, ...); lines written at once from several threads
 * never mix.
 *
 * @throws {TalvekError} `InvalidArgument` when `level` is not a string or not one of the three.
 * @example
 * setLogLevel('debug');
 * findAffected(options); // talvek: debug talvek::core: Starting true-affected analysis ...
 * setLogLevel('off');
 */
export function setLogLevel(level: AnyCase<'off' | 'warn' | 'debug'>): void;
