// cpmdisk: CP/M floppy-disk images read and written in memory, as the cpmdisk programs do.
// Every call gives what the program of its name gives for the same inputs, byte for byte; what
// the program refuses throws an Error whose message is the line it prints.

/** Bytes: a Uint8Array (a Node Buffer too), or an array-like of byte values, copied into one. */
export type Bytes = Uint8Array | ArrayLike<number>;

/** The options every call on an image takes. */
export interface DiskOptions {
  /** The format's name, as -f; without it the format is detected, as the programs detect it. */
  format?: string;
  /** The text of a definitions file (diskdefs), searched before the built-in formats. */
  diskdefs?: string;
  /** Disk N (from 1) of a file that holds several, as -d. */
  disk?: number;
  /** The image's file name where a message names it; "image.d88" by default. */
  name?: string;
}

/** imgdir's options. */
export interface DirOptions extends DiskOptions {
  /** The name patterns ([U:]NAME.EXT, with ? and *) of the files to list; every file without. */
  names?: readonly string[];
  /** Each file's update time and the label's line, as -l. */
  dated?: boolean;
  /** Each file's creation time, as -c. */
  creation?: boolean;
}

/** imgfetch's options. */
export interface FetchOptions extends DiskOptions {
  /** Text files: each ends at its first ^Z, as -t. */
  text?: boolean;
}

/** imgerase's options. */
export interface EraseOptions extends DiskOptions {
  /** Read-only files are erased too, as -o. */
  readOnly?: boolean;
}

/** imgconv's options. */
export interface ConvertOptions extends DiskOptions {
  /** What the container cannot hold is written all the same and said in `losses`, as -l. */
  lossy?: boolean;
}

/** The options of a call that reads no image but a format: imgraw -r's. */
export interface FormatOptions {
  format?: string;
  diskdefs?: string;
  name?: string;
}

/** imgnew's options. */
export interface CreateOptions extends FormatOptions {
  /** The disk's title in its D88 header, as -n. */
  title?: string;
  /** A boot file written to the system tracks, as -b. */
  boot?: Bytes;
  /** The directory keeps time stamps, as -t. */
  stamped?: boolean;
  /** The disk's label, as -L (on a disk of a format whose directory keeps stamps). */
  label?: string;
}

/** The options of formats(). */
export interface FormatsOptions {
  diskdefs?: string;
}

/** A file of the host, to be stored on a disk. */
export interface HostFile {
  /** Its host name, which names it on the disk as imgstow names it (3:NAME.TXT for user 3). */
  name: string;
  data: Bytes;
  /** Its modification time (a Date, or milliseconds as File.lastModified gives them), in local time. */
  modified?: Date | number;
}

/** imgcheck's exit status and report. */
export interface CheckResult {
  /** 0: clean; 1: problems found (the report lists them). */
  status: 0 | 1;
  report: string;
}

/** A file imgfetch writes, under its host name. */
export interface FetchedFile {
  name: string;
  data: Uint8Array;
}

/** What imgfetch writes and the lines it prints on standard error. */
export interface FetchResult {
  files: FetchedFile[];
  messages: string[];
}

/** The bytes imgconv writes; `losses` are its lines of what the container could not hold. */
export type Converted = Uint8Array & { losses: string[] };

/** What holds a block. */
export type BlockHolder = "directory" | "file" | "free" | "unusable" | "damaged" | "bad-sector";

export interface Block {
  holder: BlockHolder;
  /** For a file's block, its file (an index into the map's files or the view's files); else -1. */
  file: number;
}

/** The block map of a disk. */
export interface BlockMap {
  /** The bytes of the system tracks before the first block. */
  systemBytes: number;
  blocks: Block[];
  /** A label for each file a block names, such as "0:WIDTH.COM". */
  files: string[];
}

/** One file of a disk as a table shows it. */
export interface ShownFile {
  user: number;
  /** As imgdir shows it. */
  name: string;
  /** Its size in bytes. */
  size: number;
  /** The blocks it takes, in KiB. */
  kib: number;
  /** As its listing line ends: "R/O", "SYS", "ARC", "DAMAGED", "BAD-SECTOR", "F1".."F4"; "" for none. */
  attributes: string;
  /** A name pattern that picks this file alone; "" where none does. */
  pattern: string;
  /** Its time stamps as imgdir -c and -l show them; "" for none. */
  created: string;
  updated: string;
}

/** Disk N of a file as a page shows it. */
export interface DiskView {
  /** How many disks the file holds. */
  disks: number;
  /** The format the disk was read under. */
  format: string;
  /** Every file, in the order of the blocks' file indexes. */
  files: ShownFile[];
  /** The listing's summary line. */
  summary: string;
  /** Whether the disk's directory keeps time stamps. */
  dated: boolean;
  /** imgdir -l's line of the disk's label; "" for none. */
  label: string;
  /** The block map as imgdir -m prints it. */
  mapLines: string[];
  systemBytes: number;
  blocks: Block[];
}

/**
 * view()'s refusal: imgdir's line as the message, with what the file's view could tell all the
 * same (`disks`: a set's other disks may still open).
 */
export interface ViewRefusal extends Error {
  disks?: number;
  format?: string;
  files?: ShownFile[];
  summary?: string;
  dated?: boolean;
  label?: string;
  mapLines?: string[];
}

/** imgcheck -d N's status and report, with the blocks each problem line concerns. */
export interface MarksResult extends CheckResult {
  /** For each line of the report but the last, the blocks it concerns. */
  blocks: number[][];
}

/** What imgdir prints. */
export function dir(image: Bytes, options?: DirOptions): string;
/** imgcheck's status and report; a file that is no image throws imgcheck's line. */
export function check(image: Bytes, options?: DiskOptions): CheckResult;
/** The files imgfetch writes of those the patterns pick, in its order. */
export function fetch(image: Bytes, names: readonly string[], options?: FetchOptions): FetchResult;
/** The image imgstow writes with the host files stored. */
export function stow(image: Bytes, files: readonly HostFile[], options?: DiskOptions): Uint8Array;
/** The image imgerase writes with the files the patterns pick erased. */
export function erase(image: Bytes, names: readonly string[], options?: EraseOptions): Uint8Array;
/** The image imgattr writes: `attributes` is cpmchattr's string (1-4, r, s, a, n, m). */
export function attr(image: Bytes, attributes: string, names: readonly string[], options?: DiskOptions): Uint8Array;
/** The image imgren writes, the file renamed (3:NEW.TXT moves it to user 3). */
export function ren(image: Bytes, oldName: string, newName: string, options?: DiskOptions): Uint8Array;
/** The blank disk imgnew writes, a D88 image. */
export function create(options?: CreateOptions): Uint8Array;
/** The raw disk imgraw writes. */
export function toRaw(image: Bytes, options?: DiskOptions): Uint8Array;
/** The D88 image imgraw -r frames a raw disk in. */
export function fromRaw(raw: Bytes, options?: FormatOptions): Uint8Array;
/** The bytes imgconv writes of the image in the container (as -t; none: by the name's ending). */
export function convert(image: Bytes, type: "d88" | "imd" | "dsk" | "hfe" | (string & {}) | null | undefined,
                        options?: ConvertOptions): Converted;
/** What holds each block of the disk. */
export function map(image: Bytes, options?: DiskOptions): BlockMap;
/** The format names a user may choose: the built-ins, then those the definitions define. */
export function formats(options?: FormatsOptions): string[];
/** The disk as a page shows it; a disk that does not open throws a ViewRefusal. */
export function view(image: Bytes, options?: DiskOptions): DiskView;
/** imgcheck -d N's report of one disk, with the blocks each of its problem lines concerns. */
export function marks(image: Bytes, options?: DiskOptions): MarksResult;

/** Every call, as one object (what a page's window.cpmdisk is). */
export interface Cpmdisk {
  dir: typeof dir;
  check: typeof check;
  fetch: typeof fetch;
  stow: typeof stow;
  erase: typeof erase;
  attr: typeof attr;
  ren: typeof ren;
  create: typeof create;
  toRaw: typeof toRaw;
  fromRaw: typeof fromRaw;
  convert: typeof convert;
  map: typeof map;
  formats: typeof formats;
  view: typeof view;
  marks: typeof marks;
}
declare const cpmdisk: Cpmdisk;
export default cpmdisk;
