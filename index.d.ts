/** A project of the workspace, as discoverProjects returns it and findAffected takes it. */
export interface NapiProject {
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

export interface FindAffectedOptions {
  /** Workspace root. */
  cwd: string;
  /** Base revision (a commit); the comparison starts at its merge base with `head`, or with HEAD. */
  base: string;
  /** Head revision (a commit); absent compares with the working tree, untracked files included. */
  head?: string;
  /** Every project of the workspace, usually from discoverProjects. */
  projects: NapiProject[];
  /** Prints a profiling report on standard error. Defaults to false. */
  enableProfiling?: boolean;
  /** "none" | "direct" | "full" (case-insensitive). Defaults to "direct". */
  lockfileStrategy?: string;
  /** "all" | "aliases" | "none" (case-insensitive). Defaults to "aliases". */
  rootTsconfigStrategy?: string;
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
}

/** Errors thrown by both functions carry the Node-API status name in `code`. */
export interface TalvekError extends Error {
  code: string;
}

/** Lists the projects of the workspace at `root` (Nx, npm/yarn/pnpm workspaces, Rush). */
export function discoverProjects(root: string): NapiProject[];

/** Names the projects that the changes between `base` and the head (or the working tree) affect. */
export function findAffected(options: FindAffectedOptions): FindAffectedResult;
