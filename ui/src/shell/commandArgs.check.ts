// Checked by the compiler alone (the build's type check): every command's argument object, as
// the pages send it, is what the native command table decodes (tests/fixtures/native_args.ts,
// written from the table). A key the table does not know would be dropped, a key the table
// needs that a page may leave out fails the call, and so does a value of another type.
import type { NativeArgs } from '../../tests/fixtures/native_args';
import type { ArgsOf, CommandName } from './commands';

// An argument type's keys; `None` (an object of no members) has none.
type Keys<T> = string extends keyof T ? never : keyof T & string;
type RequiredKeys<T> = { [P in Keys<T>]-?: object extends Pick<T, P> ? never : P }[Keys<T>];

type Faults<K extends CommandName> = NativeArgs[K] extends 'raw'
  ? ArgsOf<K> extends Uint8Array
    ? never
    : `${K}: the native side takes the raw body`
  :
      | `${K}: ${Exclude<Keys<ArgsOf<K>>, keyof NativeArgs[K]>} is not an argument of the native command`
      | `${K}: ${Exclude<RequiredKeys<NativeArgs[K]>, RequiredKeys<ArgsOf<K>>>} is needed but may be left out`
      | {
          [P in Keys<ArgsOf<K>> & keyof NativeArgs[K]]: ArgsOf<K>[P] extends NativeArgs[K][P]
            ? never
            : `${K}: ${P} is not of the native type`;
        }[Keys<ArgsOf<K>> & keyof NativeArgs[K]];

// The commands with a fault, each with what it is: compiling fails on "{} is missing the
// following properties", naming the commands, unless there is none.
type WithFaults = { [K in CommandName as [Faults<K>] extends [never] ? never : K]: Faults<K> };
export const pageArgsMatchTheNativeTable: WithFaults = {};
