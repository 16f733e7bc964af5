// The library's search field (Enter searches); the wide one has its "検索" button.
import type { ReactNode } from 'react';
import { Search } from 'lucide-react';
import { searchPlaceholder } from '../lib/directory';
import type { LibraryView } from '../hooks/useLibraryView';

export function SearchField({ view, narrow, button, className = '' }: { view: LibraryView; narrow: boolean; button?: ReactNode; className?: string }) {
  return (
    <form
      role="search"
      className={`flex gap-2 ${className}`}
      onSubmit={(e) => {
        e.preventDefault();
        view.submitSearch();
      }}
    >
      <label
        className={`flex min-w-0 flex-1 items-center gap-2 border border-border-medium bg-bg-card focus-within:border-teal ${
          narrow ? 'h-8 rounded-ds-sm px-2.5' : 'h-10 rounded-btn px-3'
        }`}
      >
        <Search className={`${narrow ? 'h-3.5 w-3.5' : 'h-4 w-4'} flex-none text-text-tertiary`} aria-hidden />
        <input
          type="search"
          aria-label="セッションを検索"
          value={view.searchText}
          placeholder={searchPlaceholder(view.filter, view.label, narrow)}
          onChange={(e) => view.setSearchText(e.target.value)}
          className={`min-w-0 flex-1 bg-transparent outline-none placeholder:text-text-tertiary ${narrow ? 'text-ds-sm' : 'text-ds-base'}`}
        />
      </label>
      {button}
    </form>
  );
}
