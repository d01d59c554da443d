import {
  ConnectedPosition,
  FlexibleConnectedPositionStrategy,
  OverlayRef,
  createFlexibleConnectedPositionStrategy,
  createOverlayRef,
  createRepositionScrollStrategy,
} from '@angular/cdk/overlay';
import { ComponentPortal } from '@angular/cdk/portal';
import { DOCUMENT, NgTemplateOutlet } from '@angular/common';
import {
  ChangeDetectionStrategy,
  Component,
  ComponentRef,
  DestroyRef,
  Directive,
  ElementRef,
  Injector,
  TemplateRef,
  booleanAttribute,
  computed,
  effect,
  inject,
  input,
  signal,
  untracked,
} from '@angular/core';

export type ZvTooltipPosition = 'top' | 'bottom' | 'left' | 'right';

/** The order tried when the element gives none. */
export const ZV_TOOLTIP_DEFAULT_POSITIONS: ZvTooltipPosition[] = ['top', 'bottom', 'right', 'left'];

const CONNECTED: Record<ZvTooltipPosition, ConnectedPosition> = {
  top: { originX: 'center', originY: 'top', overlayX: 'center', overlayY: 'bottom', panelClass: 'zv-tooltip--top' },
  bottom: { originX: 'center', originY: 'bottom', overlayX: 'center', overlayY: 'top', panelClass: 'zv-tooltip--bottom' },
  left: { originX: 'start', originY: 'center', overlayX: 'end', overlayY: 'center', panelClass: 'zv-tooltip--left' },
  right: { originX: 'end', originY: 'center', overlayX: 'start', overlayY: 'center', panelClass: 'zv-tooltip--right' },
};

/** The pointer has to rest this long before the bubble opens. */
const REST_MS = 10;

/** The floating bubble; its arrow side follows the position the overlay picked. */
@Component({
  selector: 'zv-tooltip-bubble',
  imports: [NgTemplateOutlet],
  template: `
    <div class="zv-tooltip__bubble">
      @if (template(); as t) {
        <ng-container [ngTemplateOutlet]="t" />
      } @else {
        {{ text() }}
      }
    </div>
    <span class="zv-tooltip__arrow"></span>
  `,
  changeDetection: ChangeDetectionStrategy.OnPush,
  host: {
    class: 'zv-tooltip',
    role: 'tooltip',
    '[style.--zv-tooltip-color]': 'color() || null',
    '[style.font-size]': 'fontSize()',
  },
})
export class ZvTooltipBubble {
  readonly content = signal<string | TemplateRef<unknown> | null>(null);
  readonly color = signal<string | undefined>(undefined);
  readonly fontSize = signal('16px');
  protected readonly template = computed(() => {
    const content = this.content();
    return content instanceof TemplateRef ? content : null;
  });
  protected readonly text = computed(() => {
    const content = this.content();
    return content instanceof TemplateRef ? '' : (content ?? '');
  });
}

/** Shows a bubble beside its element while the pointer rests on it. */
@Directive({
  selector: '[zvTooltip]',
  exportAs: 'zvTooltip',
  host: {
    '(mouseenter)': 'pointerEntered()',
    '(mouseleave)': 'pointerLeft()',
  },
})
export class ZvTooltip {
  readonly zvTooltip = input<string | TemplateRef<unknown> | null | undefined>(undefined);
  readonly zvTooltipPositions = input<ZvTooltipPosition[] | undefined>(undefined);
  readonly zvColor = input<string | undefined>(undefined);
  readonly zvFontSize = input('16px');
  readonly alwaysOpen = input(false, { transform: booleanAttribute });
  readonly zvTooltipDisable = input(false, { transform: booleanAttribute });

  readonly isOpen = signal(false);

  private readonly injector = inject(Injector);
  private readonly host: HTMLElement = inject(ElementRef).nativeElement;
  private readonly document = inject(DOCUMENT);
  private overlayRef: OverlayRef | null = null;
  private strategy: FlexibleConnectedPositionStrategy | null = null;
  private bubble: ComponentRef<ZvTooltipBubble> | null = null;
  private restTimer: ReturnType<typeof setTimeout> | undefined;

  constructor() {
    effect(() => {
      const disabled = this.zvTooltipDisable();
      const always = this.alwaysOpen();
      untracked(() => {
        if (disabled) this.hide();
        else if (always) this.show();
      });
    });
    // Keep an open bubble in step with its inputs.
    effect(() => {
      const content = this.zvTooltip();
      const color = this.zvColor();
      const fontSize = this.zvFontSize();
      untracked(() => this.bubble && this.updateBubble(content, color, fontSize));
    });
    const closeOnHidden = () => {
      if (this.document.visibilityState === 'hidden') this.hide();
    };
    const closeOnFullscreen = () => this.hide();
    this.document.addEventListener('visibilitychange', closeOnHidden);
    this.document.addEventListener('fullscreenchange', closeOnFullscreen);
    inject(DestroyRef).onDestroy(() => {
      this.document.removeEventListener('visibilitychange', closeOnHidden);
      this.document.removeEventListener('fullscreenchange', closeOnFullscreen);
      clearTimeout(this.restTimer);
      this.overlayRef?.dispose();
    });
  }

  show(): void {
    if (this.zvTooltipDisable() || this.isOpen()) return;
    const content = this.zvTooltip();
    if (content === null || content === undefined || content === '') return;
    const overlayRef = this.overlay();
    this.strategy!.withPositions(this.positions());
    this.bubble = overlayRef.attach(new ComponentPortal(ZvTooltipBubble, null, this.injector));
    this.updateBubble(content, this.zvColor(), this.zvFontSize());
    this.isOpen.set(true);
  }

  hide(): void {
    clearTimeout(this.restTimer);
    if (this.alwaysOpen() && !this.zvTooltipDisable()) return;
    if (this.overlayRef?.hasAttached()) this.overlayRef.detach();
    this.bubble = null;
    this.isOpen.set(false);
  }

  protected pointerEntered(): void {
    // Repeated entries before the bubble opens count once.
    clearTimeout(this.restTimer);
    this.restTimer = setTimeout(() => this.show(), REST_MS);
  }

  protected pointerLeft(): void {
    this.hide();
  }

  private updateBubble(content: string | TemplateRef<unknown> | null | undefined, color: string | undefined, fontSize: string) {
    const bubble = this.bubble!.instance;
    bubble.content.set(content ?? null);
    bubble.color.set(color);
    bubble.fontSize.set(fontSize);
  }

  private positions(): ConnectedPosition[] {
    const wanted = this.zvTooltipPositions();
    return (wanted && wanted.length ? wanted : ZV_TOOLTIP_DEFAULT_POSITIONS).map((name) => CONNECTED[name]);
  }

  private overlay(): OverlayRef {
    if (this.overlayRef) return this.overlayRef;
    this.strategy = createFlexibleConnectedPositionStrategy(this.injector, this.host)
      .withFlexibleDimensions(false)
      .withPush(false)
      .withPositions(this.positions());
    this.overlayRef = createOverlayRef(this.injector, {
      positionStrategy: this.strategy,
      scrollStrategy: createRepositionScrollStrategy(this.injector),
      panelClass: 'zv-tooltip-pane',
    });
    return this.overlayRef;
  }
}
