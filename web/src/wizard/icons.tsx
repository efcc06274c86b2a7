// Line icons drawn for this page.

const common = {
  width: 18,
  height: 18,
  viewBox: "0 0 24 24",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 2,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
  "aria-hidden": true,
};

export const AlertIcon = () => (
  <svg {...common} className="icon">
    <path d="M12 3 2 20h20z" />
    <path d="M12 9v5M12 17v.5" />
  </svg>
);

export const InfoIcon = () => (
  <svg {...common} className="icon">
    <circle cx="12" cy="12" r="9" />
    <path d="M12 11v6M12 7.5v.5" />
  </svg>
);

export const SlidersIcon = () => (
  <svg {...common} className="icon">
    <path d="M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0" />
    <circle cx="16" cy="6" r="2" />
    <circle cx="10" cy="12" r="2" />
    <circle cx="18" cy="18" r="2" />
  </svg>
);

export const WrenchIcon = () => (
  <svg {...common} className="icon">
    <path d="M19.9 9.4a5 5 0 1 1-5.3-5.3" />
    <path d="M15 3.5V9h5.5" />
    <path d="M11.3 12.7 4.5 19.5" strokeWidth={3} />
  </svg>
);

export const BinIcon = () => (
  <svg {...common} className="icon">
    <path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6" />
  </svg>
);

export const ClipboardIcon = () => (
  <svg {...common} className="icon">
    <rect x="6" y="4" width="12" height="17" rx="2" />
    <path d="M9 4V3h6v1M9 10h6M9 14h6" />
  </svg>
);

export const CheckIcon = () => (
  <svg {...common} className="icon">
    <path d="m5 12 5 5 9-10" />
  </svg>
);
