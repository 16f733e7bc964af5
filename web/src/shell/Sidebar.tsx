import { PanelLeftClose, PanelLeftOpen } from 'lucide-react';
import { useUIStore } from '../stores/uiStore';
import { sectionKey, withKey } from '../lib/keys';
import { useAppVersion } from '../ui';
import { SIDEBAR_SECTIONS } from './sections';

export function Sidebar() {
  const collapsed = useUIStore((s) => s.isSidebarCollapsed);
  const active = useUIStore((s) => s.activeSection);
  const setActiveSection = useUIStore((s) => s.setActiveSection);
  const toggleSidebar = useUIStore((s) => s.toggleSidebar);
  const version = useAppVersion();

  return (
    <aside
      data-testid="sidebar"
      className="flex h-full flex-none flex-col border-r border-border-light bg-bg-elevated transition-[width] duration-200"
      style={{ width: collapsed ? 52 : 200 }}
    >
      <div data-tessaran-drag-region className="flex h-14 items-center gap-2 px-3">
        <img src="/logo.png" alt="Tessaran" className="h-7 w-7 flex-none rounded-ds-sm" />
        {!collapsed && <span className="font-display text-lg font-semibold">Tessaran</span>}
      </div>
      <nav data-tessaran-drag-region className="flex flex-1 flex-col gap-0.5 overflow-y-auto px-2 scrollbar-thin">
        {SIDEBAR_SECTIONS.map((s, i) => {
          if (s === null) return <hr key={`sep-${i}`} className="my-2 border-border-light" />;
          const Icon = s.icon;
          const isActive = active === s.id;
          const cls = ['sidebar-item', isActive ? 'sidebar-item--active' : '', isActive && s.id === 'ai' ? 'sidebar-item--accent' : ''].join(' ');
          return (
            <button
              key={s.id}
              type="button"
              className={cls}
              aria-current={isActive ? 'page' : undefined}
              title={collapsed ? `${s.label} (${sectionKey(s.key)})` : undefined}
              onClick={() => setActiveSection(s.id)}
            >
              <Icon className="h-4 w-4 flex-none" aria-hidden />
              {!collapsed && (
                <>
                  <span className="flex-1 truncate text-left text-ds-sm">{s.label}</span>
                  <span className="font-numeric text-ds-xs text-text-tertiary">{sectionKey(s.key)}</span>
                </>
              )}
            </button>
          );
        })}
      </nav>
      <div data-tessaran-drag-region className="flex flex-col gap-2 p-3">
        {!collapsed && version !== '' && <span className="font-numeric text-ds-xs text-text-tertiary">{`Tessaran Desktop v${version}`}</span>}
        <button
          type="button"
          className="sidebar-item"
          title={withKey(collapsed ? 'サイドバーを表示' : 'サイドバーを隠す', 'toggleSidebar')}
          onClick={toggleSidebar}
        >
          {collapsed ? <PanelLeftOpen className="h-4 w-4" aria-hidden /> : <PanelLeftClose className="h-4 w-4" aria-hidden />}
          {!collapsed && <span className="text-ds-sm">サイドバーを隠す</span>}
        </button>
      </div>
    </aside>
  );
}
