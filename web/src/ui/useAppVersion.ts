import { useEffect, useState } from 'react';
import { appVersion } from '../bridge';

/** The shell's application version: "" until it answers, "unknown" when it cannot be read. */
export function useAppVersion(): string {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(typeof v === 'string' && v !== '' ? v : 'unknown'),
      () => live && setVersion('unknown'),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}
