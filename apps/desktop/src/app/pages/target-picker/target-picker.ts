import { ChangeDetectionStrategy, Component, inject, signal } from '@angular/core';

import { DragRegion } from '../../core/drag-region';
import { CaptureTargetType, DesktopCommands } from '../../core/desktop-commands';
import { DesktopMessageType, MessagingService } from '../../core/messaging.service';
import { ZV_UI } from '../../ui/zv-ui';
import { PreviewCard } from './preview-card';

/** A record of the core's target lists; windows carry `current_monitor`, screens `is_primary`. */
export interface TargetRecord {
  id: number;
  preview?: string | null;
  title?: string;
  app_name?: string;
  current_monitor?: string;
  is_primary?: boolean;
  width?: number;
  height?: number;
}

export interface CardValues {
  title: string;
  description: string;
  preview: string;
}

/** The name a guide of a screen capture gets. */
export const SCREEN_GUIDE_NAME = 'New desktop capture';

export const PREVIEW_PREFIX = 'data:image/webp;base64, ';

/** Ordering by UTF-16 code units, as the core's texts come. */
const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** Ascending by application name, then title; stable, since the core lists windows in no fixed order. */
export function sortWindows(windows: readonly TargetRecord[]): TargetRecord[] {
  return [...windows].sort(
    (a, b) => byCodeUnits(String(a.app_name), String(b.app_name)) || byCodeUnits(String(a.title), String(b.title)),
  );
}

/** What the card of a record at position `index` of its list shows. */
export function cardValues(record: TargetRecord, index: number): CardValues {
  const preview = PREVIEW_PREFIX + (record.preview ?? '');
  if ('current_monitor' in record) return { title: String(record.title), description: String(record.app_name), preview };
  if ('is_primary' in record) {
    const title = `${record.is_primary === true ? '*' : ''}Screen ${index + 1}`;
    return { title, description: `${record.width}x${record.height}`, preview };
  }
  return { title: String(record.id), description: '', preview };
}

function parseList(text: string): TargetRecord[] {
  const list: unknown = JSON.parse(text);
  if (!Array.isArray(list)) throw new Error('a target list is not an array');
  return list as TargetRecord[];
}

const PICKER_WINDOW = { CaptureTargetPicker: {} } as const;

/** Lists every screen and window with a preview; "Select" hands the choice to the main window. */
@Component({
  selector: 'app-target-picker',
  imports: [...ZV_UI, PreviewCard, DragRegion],
  providers: [MessagingService],
  template: `
    <div appDragRegion class="flex items-center justify-between gap-4 border-b border-basic-200 p-4">
      <h1 class="text-sm font-light">Choose which window or screen you'd like to record</h1>
      <div class="flex gap-2">
        <button zv-button class="cancel" (click)="onCancel()">Cancel</button>
        <button zv-button zvType="primary" class="select" [disabled]="selected() === null" (click)="onOk()">Select</button>
      </div>
    </div>
    @if (loading()) {
      <div class="flex h-[490px] items-center justify-center text-primary-500">
        <zv-loader class="h-[2rem] w-[2rem]" />
      </div>
    }
    @if (screens().length || windows().length) {
      <div class="zv-custom-scroll-always h-[500px] overflow-y-scroll p-4">
        <h2 class="font-medium">Screens</h2>
        <div class="screens mt-2 grid grid-cols-2 gap-5">
          @for (screen of screens(); track screen.id; let i = $index) {
            @let card = cardValues(screen, i);
            <app-preview-card
              [id]="screen.id"
              [title]="card.title"
              [description]="card.description"
              [preview]="card.preview"
              [selected]="screen.id === selected()"
              (clicked)="onScreenSelected($event)"
            />
          }
        </div>
        <h2 class="mt-8 font-medium">Windows</h2>
        <div class="windows mt-2 grid grid-cols-2 gap-5">
          @for (window of windows(); track window.id; let i = $index) {
            @let card = cardValues(window, i);
            <app-preview-card
              [id]="window.id"
              [title]="card.title"
              [description]="card.description"
              [preview]="card.preview"
              [selected]="window.id === selected()"
              (clicked)="onWindowSelected($event)"
            />
          }
        </div>
      </div>
    }
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: { 'data-page': 'target-picker', class: 'flex h-screen flex-col' },
})
export class TargetPicker {
  readonly loading = signal(true);
  readonly screens = signal<TargetRecord[]>([]);
  readonly windows = signal<TargetRecord[]>([]);
  readonly selected = signal<number | null>(null);
  readonly targetType = signal<CaptureTargetType | null>(null);
  readonly selectedName = signal<string | null>(null);

  protected readonly cardValues = cardValues;
  private readonly messaging = inject(MessagingService);

  constructor() {
    void this.load();
  }

  onScreenSelected(id: number): void {
    this.selected.set(id);
    this.targetType.set(CaptureTargetType.Screen);
    this.selectedName.set(SCREEN_GUIDE_NAME);
    console.log('id', id);
  }

  onWindowSelected(id: number): void {
    this.selected.set(id);
    this.targetType.set(CaptureTargetType.Window);
    this.selectedName.set(this.windows().find((window) => window.id === id)?.title ?? null);
  }

  onOk(): void {
    const selected = this.selected();
    const targetType = this.targetType();
    if (selected === null || targetType === null) return;
    this.messaging.post({
      type: DesktopMessageType.TargetPickerResult,
      payload: { selected, targetType, targetName: this.selectedName() ?? '' },
    });
    this.close();
  }

  onCancel(): void {
    this.close();
  }

  private close(): void {
    DesktopCommands.closeWindow(PICKER_WINDOW).catch(() => undefined);
  }

  // Both lists are set together, or neither: a failure leaves only the header.
  private async load(): Promise<void> {
    this.loading.set(true);
    try {
      const [screens, windows] = await Promise.all([DesktopCommands.listScreens(true), DesktopCommands.listWindows(true)]);
      const screenList = parseList(screens);
      const windowList = sortWindows(parseList(windows));
      this.screens.set(screenList);
      this.windows.set(windowList);
    } catch {
      // Nothing is shown or logged; "Select" stays disabled.
    } finally {
      this.loading.set(false);
    }
  }
}
