import type { Ref } from 'react';

/**
 * A file input that is not drawn: a button opens it through `ref` (`.click()`). The
 * chosen files go to `onFiles`, and the input is emptied so the same file can be
 * chosen again.
 */
export function HiddenFileInput({ ref, accept, multiple, testId, onFiles }: {
  ref: Ref<HTMLInputElement>;
  accept: string;
  multiple?: boolean;
  testId: string;
  onFiles: (files: File[]) => void;
}) {
  return (
    <input
      ref={ref}
      type="file"
      accept={accept}
      multiple={multiple}
      hidden
      data-testid={testId}
      onChange={(e) => {
        const files = Array.from(e.target.files ?? []);
        e.target.value = '';
        onFiles(files);
      }}
    />
  );
}
